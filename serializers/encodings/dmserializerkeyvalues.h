// The "keyvalues" import encoding: plain KeyValues text as an element tree (sections become elements
// under "subkeys", values become attributes typed by their text), and back.
#pragma once
#include "datamodel/idmserializers.h"
#include "foundation/utlvector.h"

class IDataModel;

class CDmSerializerKeyValues final : public IDmSerializer
{
public:
    const char* GetName() const override { return "keyvalues"; }
    const char* GetDescription() const override { return "KeyValues"; }
    bool IsBinaryFormat() const override { return false; }
    bool StoresVersionInFile() const override { return false; }
    int GetCurrentVersion() const override { return 0; }
    bool Serialize(CUtlByteBuffer& buf, CDmElement* pRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    const char* GetImportedFormat() const override { return "zef"; }
    int GetImportedVersion() const override { return 1; }

private:
    CUtlVector<DmElementHandle_t> m_ElementList;
    int m_hRoot = -1;
    DmFileId_t m_FileId = DMFILEID_INVALID;
};

// The attribute type a keyvalues string value is read as: vector4, vector3 or vector2 for four, three
// or two numbers, int for one whole integer, float for one number, string otherwise. Every part of the
// text must be consumed.
DmAttributeTypeId_t GuessKeyValuesStringType(const char* pText);

void InstallKeyValuesSerializer(IDataModel* pDataModel);
