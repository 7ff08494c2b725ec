#include "serializers/kvimport/importentitylayer.h"

#include "foundation/strtools.h"

namespace
{
CImportEntitylayer s_ImportEntitylayer;
}  // namespace

const char* CEntityElementForKeyValueCallback::GetElementForKeyValue(const char* pszKeyName, int iNestingLevel)
{
    return iNestingLevel == 0 && !K_CompareStringsN(pszKeyName, "entity", 6) ? "DmeCommentaryNodeEntity" : nullptr;
}

bool CImportEntitylayer::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    return SerializeThroughKeyValues(buf, pRoot);
}

bool CImportEntitylayer::Unserialize(CUtlByteBuffer& buf, const char*, int nEncodingVersion,
                                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot)
{
    CEntityElementForKeyValueCallback callback;
    return UnserializeThroughKeyValues(&callback, buf, nEncodingVersion, pSourceFormatName, nSourceFormatVersion,
                                       fileid, idConflictResolution, ppRoot);
}

void InstallEntitylayerImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportEntitylayer);
}
