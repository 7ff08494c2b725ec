// The commentary encoding ("commentary"): keyvalues text whose blocks named "entity..." one level
// inside a top-level block are entities. The "keyvalues" encoding reads and writes the text; while
// it reads, the callback below names the element type of those blocks.
#pragma once
#include "datamodel/idatamodel.h"
#include "serializers/kvimport/importkeyvaluebase.h"

// "DmeCommentaryNodeEntity" for a key one level down beginning with "entity"; null otherwise.
class CElementForKeyValueCallback : public IElementForKeyValueCallback
{
public:
    const char* GetElementForKeyValue(const char* pszKeyName, int iNestingLevel) override
    {
        return EntityBlockElementType(pszKeyName, iNestingLevel, 1);
    }
};

class CImportCommentary final : public CImportThroughKeyValues<CElementForKeyValueCallback>
{
public:
    const char* GetName() const override { return "commentary"; }
    const char* GetDescription() const override { return "Commentary File"; }
};

void InstallCommentaryImporter(IDataModel* pDataModel);
