// The "binary" encoding: a string table, one header per element, then every element's attributes,
// with references as indices into the file's element list. Writes version 4, reads 0 to 4.
#pragma once
#include "datamodel/idmserializers.h"

class IDataModel;

class CDmSerializerBinary final : public IDmSerializer
{
public:
    const char* GetName() const override { return "binary"; }
    const char* GetDescription() const override { return "Binary"; }
    bool IsBinaryFormat() const override { return true; }
    bool StoresVersionInFile() const override { return true; }
    int GetCurrentVersion() const override { return 4; }
    bool Serialize(CUtlByteBuffer& buf, CDmElement* pRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    const char* GetImportedFormat() const override { return nullptr; }
    int GetImportedVersion() const override { return 1; }
};

void InstallBinarySerializer(IDataModel* pDataModel);
