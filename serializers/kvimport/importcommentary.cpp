#include "serializers/kvimport/importcommentary.h"

#include "foundation/strtools.h"

namespace
{
CImportCommentary s_ImportCommentary;
}  // namespace

const char* CElementForKeyValueCallback::GetElementForKeyValue(const char* pszKeyName, int iNestingLevel)
{
    return iNestingLevel == 1 && !K_CompareStringsN(pszKeyName, "entity", 6) ? "DmeCommentaryNodeEntity" : nullptr;
}

bool CImportCommentary::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    return SerializeThroughKeyValues(buf, pRoot);
}

bool CImportCommentary::Unserialize(CUtlByteBuffer& buf, const char*, int nEncodingVersion,
                                    const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                                    DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot)
{
    CElementForKeyValueCallback callback;
    return UnserializeThroughKeyValues(&callback, buf, nEncodingVersion, pSourceFormatName, nSourceFormatVersion,
                                       fileid, idConflictResolution, ppRoot);
}

void InstallCommentaryImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportCommentary);
}
