// The entity-layer encoding ("entitylayer"): keyvalues text whose top-level blocks named "entity..."
// are entities. The text is read and written by the "keyvalues" encoding; while it reads, a callback
// names the element type of those blocks.
#pragma once
#include "datamodel/idatamodel.h"
#include "serializers/kvimport/importkeyvaluebase.h"

// "DmeCommentaryNodeEntity" for a top-level key beginning with "entity"; null otherwise.
class CEntityElementForKeyValueCallback : public IElementForKeyValueCallback
{
public:
    const char* GetElementForKeyValue(const char* pszKeyName, int iNestingLevel) override;
};

class CImportEntitylayer final : public CImportKeyValueBase
{
public:
    const char* GetName() const override { return "entitylayer"; }
    const char* GetDescription() const override { return "Entitylayer File"; }
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    // Reading goes through the "keyvalues" encoding, never through a KeyValues tree of its own.
    CDmElement* UnserializeFromKeyValues(KeyValues*) override { return nullptr; }
};

void InstallEntitylayerImporter(IDataModel* pDataModel);
