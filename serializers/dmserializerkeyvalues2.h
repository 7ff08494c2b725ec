// The "keyvalues2" text encoding and its flat variant: element blocks with quoted names, types and
// values; shared elements and the root at the top level, referred to by id.
#pragma once
#include "datamodel/idmserializers.h"
#include "serializers/dmelementdictionary.h"

class IDataModel;

// Element blocks nested deeper than this are refused with a message.
inline constexpr int KV2_MAX_NESTING_DEPTH = 256;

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
    class CReader;
    friend class CReader;

    CDmSerialElementMap m_ElementMap;
    int m_nRootIndex = -1;
    bool m_bFlatMode;
    DmIdConflictMode_t m_nConflictMode = CR_DELETE_NEW;
    DmFileId_t m_FileId = DMFILEID_INVALID;
};

void InstallKeyValues2Serializer(IDataModel* pDataModel);
