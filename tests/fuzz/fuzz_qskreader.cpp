// Reads arbitrary bytes as QSK text with the converter's settings, as a model and as animation in
// turn. A fatal reader error ends the input instead of the process; what was built is unloaded.
#include <cstddef>
#include <cstdint>

#include "datamodel/datamodel.h"
#include "elements/elementregistry.h"
#include "foundation/utlbuffer.h"
#include "importers/qsk/dmqskserializer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/nullfilesystem.h"
#include "tests/fuzz/fuzzdatamodel.h"

namespace
{
struct FatalError_t
{
};

class CThrowOnError : public ILoggingListener
{
public:
    void Log(const LoggingContext_t* pContext, const char*) override
    {
        if (pContext->m_Severity == LS_ERROR)
            throw FatalError_t();
    }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static CThrowOnError s_Listener;
    LoggingSystem_ResetCurrentLoggingState();  // warnings are expected; keep the run quiet
    LoggingSystem_RegisterLoggingListener(&s_Listener);
    RegisterElementClasses();
    ConnectDataModel(NullFileSystemFactory);
    InitDataModel();
    g_pDataModel->SetUndoEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int s_nRuns = 0;
    if (size > (1u << 20))
        return 0;
    CDmQskSerializer reader;
    reader.SetImportSkeleton(true);
    reader.SetUpAxis(2);
    reader.SetAnimation(s_nRuns++ & 1);
    reader.SetFrameRate(30.0f);
    CUtlByteBuffer buf(data, int(size), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("fuzz.qsk");
    try
    {
        reader.Parse(buf, fileid, "fuzz.qsk");
    }
    catch (const FatalError_t&)
    {
    }
    FuzzUnloadFile(fileid);
    return 0;
}
