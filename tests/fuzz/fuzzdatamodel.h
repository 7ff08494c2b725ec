// The element-file fuzz targets: start-up, unloading, one read-and-rewrite per input, and the entry
// points each target defines through SP_ELEMENT_FILE_FUZZER.
#pragma once
#include <cstddef>
#include <cstdint>

#include "datamodel/datamodel.h"
#include "datamodel/dmelementframework.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/nullfilesystem.h"

// Untyped, as the converter program reads: files of every format version read directly, and the
// legacy and format upgrade steps run over what was read.
inline void FuzzInitDataModel()
{
    LoggingSystem_ResetCurrentLoggingState();  // reports are expected; keep the run quiet
    g_pDataModel->OnlyCreateUntypedElements(true);
    ConnectDataModel(NullFileSystemFactory);
    InitDataModel();
    g_pDataModel->SetUndoEnabled(false);
}

// Unloads what an input built and ends the frame as the programs do: the entries kept for unloaded
// elements are dropped and the dirty list is emptied. Without that both grow with every input, and
// the unload, which walks every handle, makes each run slower than the one before.
inline void FuzzUnloadFile(DmFileId_t fileid)
{
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
}

// Reads the bytes with the encoding through the data model (header included), writes whatever was
// read back in the same encoding, then unloads it.
inline void FuzzReadAndRewrite(const uint8_t* data, size_t size, const char* pEncoding, bool bText)
{
    static int s_nMode = 0;
    CUtlByteBuffer buf(data, int(size), CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0));
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    if (g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, "fuzz.zef", mode, hRoot))
    {
        CUtlByteBuffer out(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        g_pDataModel->Serialize(out, pEncoding, "zef", hRoot);
    }
    const DmFileId_t fileid = g_pDataModel->FindFileId("fuzz.zef");
    if (fileid != DMFILEID_INVALID)
        FuzzUnloadFile(fileid);
}

// The two entry points of a reader target: inputs up to 4 MB (a keyvalues2 file nested 100,000 blocks
// deep takes about 1.6 MB), read and rewritten in the encoding.
#define SP_ELEMENT_FILE_FUZZER(pEncoding, bText)                          \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                    \
    {                                                                     \
        FuzzInitDataModel();                                              \
        return 0;                                                         \
    }                                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                     \
        if (size <= (4u << 20))                                           \
            FuzzReadAndRewrite(data, size, pEncoding, bText);             \
        return 0;                                                         \
    }
