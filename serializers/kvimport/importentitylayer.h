// The entity-layer encoding ("entitylayer"): keyvalues text whose top-level blocks named "entity..."
// are entities. The "keyvalues" encoding reads and writes the text; while it reads, the callback
// below names the element type of those blocks.
#pragma once
#include "datamodel/idatamodel.h"
#include "serializers/kvimport/importkeyvaluebase.h"

// "DmeCommentaryNodeEntity" for a top-level key beginning with "entity"; null otherwise.
class CEntityElementForKeyValueCallback : public IElementForKeyValueCallback
{
public:
    const char* GetElementForKeyValue(const char* pszKeyName, int iNestingLevel) override
    {
        return EntityBlockElementType(pszKeyName, iNestingLevel, 0);
    }
};

class CImportEntitylayer final : public CImportThroughKeyValues<CEntityElementForKeyValueCallback>
{
public:
    const char* GetName() const override { return "entitylayer"; }
    const char* GetDescription() const override { return "Entitylayer File"; }
};

void InstallEntitylayerImporter(IDataModel* pDataModel);
