/*
 * Registers the one entity-layer encoding object with the data model.
 */
#include "serializers/kvimport/importentitylayer.h"

namespace
{
CImportEntitylayer s_ImportEntitylayer;
}  // namespace

void InstallEntitylayerImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportEntitylayer);
}
