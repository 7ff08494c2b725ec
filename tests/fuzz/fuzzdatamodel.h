// The element-file fuzz targets: start-up, unloading, one read-and-rewrite per input, and the entry
// points each target defines through SP_ELEMENT_FILE_FUZZER.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datamodel/datamodel.h"
#include "datamodel/dmelementframework.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/idmserializerservices.h"
#include "serializers/dmserializers.h"
#include "tests/datamodelstate.h"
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

// Checked reads -------------------------------------------------------------------------------------

// Text as it is, other bytes as \xNN, so that binary files print whole.
inline std::string FuzzPrintable(const std::string& data)
{
    std::string text;
    for (const char c : data)
    {
        char hex[8];
        snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
        text += (c == '\n' || (c >= ' ' && c < 127 && c != '\\')) ? std::string(1, c) : std::string(hex);
    }
    return text;
}

[[noreturn]] inline void FuzzFail(const char* pWhat, const std::string& expected, const std::string& found)
{
    fprintf(stderr, "%s\n--- expected\n%s\n--- found\n%s\n", pWhat, FuzzPrintable(expected).c_str(),
            FuzzPrintable(found).c_str());
    __builtin_trap();
}

// Ids of the base file: all zero but the last byte, so that seeds can carry them.
inline DmUniqueId_t FuzzBaseId(uint8_t nLast)
{
    DmUniqueId_t id;
    ClearObjectId(&id);
    id.m_Value[15] = nLast;
    return id;
}

// The file every input of a checked target meets loaded, in the binary encoding: a root (id ..b1)
// with a child (..b2), a list of the child and an element (..b3) that refers back to the root, and a
// reference by id to an element that is not in memory (..c1).
inline const std::string& FuzzBaseBytes()
{
    static const std::string s_Bytes = [] {
        const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("base.zef");
        const auto make = [fileid](const char* pName, uint8_t nId) {
            const DmUniqueId_t id = FuzzBaseId(nId);
            return g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", pName, fileid, &id));
        };
        CDmElement* pRoot = make("base", 0xb1);
        CDmElement* pKid = make("kid", 0xb2);
        CDmElement* pOther = make("other", 0xb3);
        pRoot->SetValue<DmElementHandle_t>("child", pKid->GetHandle());
        CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
        list.AddToTail(pKid->GetHandle());
        list.AddToTail(pOther->GetHandle());
        pRoot->SetValue<DmElementHandle_t>("far", g_pDmSerializerServices->FindOrCreateElementHandle(FuzzBaseId(0xc1)));
        pRoot->SetValue("count", 7);
        pRoot->SetValue<CUtlString>("label", CUtlString("hello"));
        pKid->SetValue("count", 1);
        pOther->SetValue<DmElementHandle_t>("back", pRoot->GetHandle());
        g_pDataModel->SetFileRoot(fileid, pRoot->GetHandle());
        CUtlByteBuffer buf;
        g_pDataModel->Serialize(buf, "binary", "zef", pRoot->GetHandle());
        FuzzUnloadFile(fileid);
        return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
    }();
    return s_Bytes;
}

inline DmElementHandle_t FuzzRead(const std::string& data, const char* pEncoding, bool bText, DmIdConflictMode_t mode,
                                  const char* pFileName)
{
    CUtlByteBuffer buf(data.data(), int(data.size()), CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0));
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, pFileName, mode, hRoot))
        return DMELEMENT_HANDLE_INVALID;
    return hRoot;
}

inline std::string FuzzWrite(DmElementHandle_t hRoot, const char* pEncoding, bool bText)
{
    CUtlByteBuffer buf(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    if (!g_pDataModel->Serialize(buf, pEncoding, "zef", hRoot))
        return std::string();
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

// Ends the frame as the programs do: handles a failed read made for ids go with it.
inline void FuzzEndFrame()
{
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
}

// Reads the bytes with the base file loaded. A read that fails leaves the data model exactly as it
// was. A read that succeeds is written, read back and written again, which gives the same bytes when
// bRoundTrip; then it is unloaded, and the base file is read again when the read replaced part of it.
inline void FuzzReadChecked(const uint8_t* data, size_t size, const char* pEncoding, bool bText, bool bRoundTrip)
{
    static int s_nMode = 0;
    if (g_pDataModel->FindFileId("base.zef") == DMFILEID_INVALID)
    {
        FuzzRead(FuzzBaseBytes(), "binary", false, CR_DELETE_NEW, "base.zef");
        FuzzEndFrame();
        // Registered after the element pool exists, so it runs before the pool goes: nothing loaded
        // is left for the leak check at exit.
        static const bool s_bUnloadAtExit =
            atexit([] { FuzzUnloadFile(g_pDataModel->FindFileId("base.zef")); }) == 0;
        (void)s_bUnloadAtExit;
    }
    const std::string before = DescribeDataModelState();
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    const DmElementHandle_t hRoot =
        FuzzRead(std::string(reinterpret_cast<const char*>(data), size), pEncoding, bText, mode, "fuzz.zef");
    if (hRoot == DMELEMENT_HANDLE_INVALID)
    {
        if (const DmFileId_t fileid = g_pDataModel->FindFileId("fuzz.zef"); fileid != DMFILEID_INVALID)
            FuzzFail("a failed read left its file id", before, DescribeDataModelState());
        FuzzEndFrame();
        const std::string after = DescribeDataModelState();
        if (after != before)
            FuzzFail("a failed read left the data model changed", before, after);
        return;
    }
    const std::string written = FuzzWrite(hRoot, pEncoding, bText);
    FuzzUnloadFile(g_pDataModel->FindFileId("fuzz.zef"));
    if (bRoundTrip && !written.empty())
    {
        const DmElementHandle_t hReread = FuzzRead(written, pEncoding, bText, CR_DELETE_NEW, "fuzz.zef");
        if (hReread == DMELEMENT_HANDLE_INVALID)
            FuzzFail("what the writer wrote does not read", written, std::string());
        const std::string rewritten = FuzzWrite(hReread, pEncoding, bText);
        if (rewritten != written)
            FuzzFail("what was read back writes other bytes", written, rewritten);
        FuzzUnloadFile(g_pDataModel->FindFileId("fuzz.zef"));
    }
    if (DescribeDataModelState() != before)
        FuzzUnloadFile(g_pDataModel->FindFileId("base.zef"));
}

// The two entry points of a reader target: inputs up to 4 MB (a keyvalues2 file nested 100,000 blocks
// deep takes about 1.6 MB) go to the call.
#define SP_READER_FUZZER_ENTRY_POINTS(call)                                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                      \
    {                                                                       \
        FuzzInitDataModel();                                                \
        return 0;                                                           \
    }                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                       \
        if (size <= (4u << 20))                                             \
            call;                                                           \
        return 0;                                                           \
    }

// Each input read and rewritten in the encoding.
#define SP_ELEMENT_FILE_FUZZER(pEncoding, bText) \
    SP_READER_FUZZER_ENTRY_POINTS(FuzzReadAndRewrite(data, size, pEncoding, bText))

// Each input read with a base file loaded (FuzzReadChecked).
#define SP_CHECKED_ELEMENT_FILE_FUZZER(pEncoding, bText, bRoundTrip) \
    SP_READER_FUZZER_ENTRY_POINTS(FuzzReadChecked(data, size, pEncoding, bText, bRoundTrip))
