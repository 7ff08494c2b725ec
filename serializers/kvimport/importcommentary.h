// The commentary encoding ("commentary"): keyvalues text whose blocks named "entity..." one level
// inside a top-level block are entities. Read and written by the "keyvalues" encoding, with a
// callback naming the element type of those blocks while it reads.
#pragma once
#include "datamodel/idatamodel.h"
#include "serializers/kvimport/importkeyvaluebase.h"

// "DmeCommentaryNodeEntity" for a key one level down beginning with "entity"; null otherwise.
class CElementForKeyValueCallback : public IElementForKeyValueCallback
{
public:
    const char* GetElementForKeyValue(const char* pszKeyName, int iNestingLevel) override;
};

class CImportCommentary final : public CImportKeyValueBase
{
public:
    const char* GetName() const override { return "commentary"; }
    const char* GetDescription() const override { return "Commentary File"; }
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    // Reading goes through the "keyvalues" encoding, never through a KeyValues tree of its own.
    CDmElement* UnserializeFromKeyValues(KeyValues*) override { return nullptr; }
};

void InstallCommentaryImporter(IDataModel* pDataModel);
