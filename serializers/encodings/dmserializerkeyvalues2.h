// The "keyvalues2" text encoding and its flat variant: element blocks with quoted names, types and
// values; shared elements and the root at the top level, referred to by id.
#pragma once
#include "datamodel/idmserializers.h"

class IDataModel;

class CDmSerializerKeyValues2 final : public IDmSerializer
{
public:
    explicit CDmSerializerKeyValues2(bool bFlatMode) : m_bFlatMode(bFlatMode) {}

    const char* GetName() const override { return m_bFlatMode ? "keyvalues2_flat" : "keyvalues2"; }
    const char* GetDescription() const override { return m_bFlatMode ? "KeyValues2 (flat)" : "KeyValues2"; }
    bool IsBinaryFormat() const override { return false; }
    bool StoresVersionInFile() const override { return true; }
    int GetCurrentVersion() const override { return 1; }
    bool Serialize(CUtlByteBuffer& buf, CDmElement* pRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    const char* GetImportedFormat() const override { return nullptr; }
    int GetImportedVersion() const override { return 1; }

private:
    // Each read keeps its state in a reader object of its own.
    bool m_bFlatMode;
};

void InstallKeyValues2Serializer(IDataModel* pDataModel);
