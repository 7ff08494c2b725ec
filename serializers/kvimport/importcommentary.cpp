/*
 * Registers the one commentary encoding object with the data model.
 */
#include "serializers/kvimport/importcommentary.h"

namespace
{
CImportCommentary s_ImportCommentary;
}  // namespace

void InstallCommentaryImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportCommentary);
}
