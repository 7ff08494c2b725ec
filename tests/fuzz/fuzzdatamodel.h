// The element-file fuzz targets: start-up, unloading, one read-and-rewrite per input, and the entry
// points each target defines through SP_ELEMENT_FILE_FUZZER.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Reads data with the encoding into a file of that name; the root's handle, or invalid.
inline DmElementHandle_t FuzzRead(const void* data, size_t size, const char* pEncoding, bool bText,
                                  const char* pFileName, DmIdConflictMode_t mode)
{
    CUtlByteBuffer buf(data, int(size), CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0));
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, pFileName, mode, hRoot))
        return DMELEMENT_HANDLE_INVALID;
    return hRoot;
}

inline void FuzzUnloadFile(const char* pFileName)
{
    const DmFileId_t fileid = g_pDataModel->FindFileId(pFileName);
    if (fileid != DMFILEID_INVALID)
        FuzzUnloadFile(fileid);
}

// What a text read holds, written, read again and written again must be the same text: a value the
// round trip changed, or a text the reader refuses, ends the run.
inline void FuzzCheckRoundTrip(const CUtlByteBuffer& written, const char* pEncoding)
{
    const std::string first(static_cast<const char*>(written.Base()), size_t(written.TellPut()));
    const DmElementHandle_t hAgain =
        FuzzRead(first.data(), first.size(), pEncoding, true, "fuzz_again.zef", CR_DELETE_NEW);
    if (hAgain == DMELEMENT_HANDLE_INVALID)
    {
        fprintf(stderr, "The written text does not read back:\n%s\n", first.c_str());
        abort();
    }
    CUtlByteBuffer again(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    if (!g_pDataModel->Serialize(again, pEncoding, "zef", hAgain))
    {
        fprintf(stderr, "What was read back cannot be written:\n%s\n", first.c_str());
        abort();
    }
    const std::string second(static_cast<const char*>(again.Base()), size_t(again.TellPut()));
    if (second != first)
    {
        size_t i = 0;
        while (i < first.size() && i < second.size() && first[i] == second[i])
            ++i;
        const size_t nLine = first.rfind('\n', i) == std::string::npos ? 0 : first.rfind('\n', i) + 1;
        fprintf(stderr, "Values changed on a round trip; first written:\n%s\nthen, from byte %zu:\n%s\n",
                first.c_str(), nLine, second.c_str() + std::min(nLine, second.size()));
        abort();
    }
    FuzzUnloadFile("fuzz_again.zef");
}

// Reads the bytes with the encoding through the data model (header included), writes whatever was
// read back in the same encoding, then unloads it. With bRoundTrip (text encodings) what was written
// must read back to the same values.
inline void FuzzReadAndRewrite(const uint8_t* data, size_t size, const char* pEncoding, bool bText,
                               bool bRoundTrip = false)
{
    static int s_nMode = 0;
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    const DmElementHandle_t hRoot = FuzzRead(data, size, pEncoding, bText, "fuzz.zef", mode);
    if (hRoot != DMELEMENT_HANDLE_INVALID)
    {
        CUtlByteBuffer out(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        const bool bWritten = g_pDataModel->Serialize(out, pEncoding, "zef", hRoot);
        // The read file goes first: the text read again takes the same ids.
        FuzzUnloadFile("fuzz.zef");
        if (bWritten && bRoundTrip)
            FuzzCheckRoundTrip(out, pEncoding);
    }
    FuzzUnloadFile("fuzz.zef");
}

// The two entry points of a reader target: inputs up to 4 MB (a keyvalues2 file nested 100,000 blocks
// deep takes about 1.6 MB), read and rewritten in the encoding, and for bRoundTrip read back again.
#define SP_ELEMENT_FILE_FUZZER(pEncoding, bText, bRoundTrip)              \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                    \
    {                                                                     \
        FuzzInitDataModel();                                              \
        return 0;                                                         \
    }                                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                     \
        if (size <= (4u << 20))                                           \
            FuzzReadAndRewrite(data, size, pEncoding, bText, bRoundTrip); \
        return 0;                                                         \
    }
