// The element-file fuzz targets: start-up, unloading, one read-and-rewrite per input with the round
// trip each target checks, and the entry points each target defines through SP_ELEMENT_FILE_FUZZER or
// SP_CHECKED_ELEMENT_FILE_FUZZER.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "serializers/encodings/dmserializerutils.h"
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

inline void FuzzUnloadFile(const char* pFileName)
{
    const DmFileId_t fileid = g_pDataModel->FindFileId(pFileName);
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

// The tree under pRoot as text: elements numbered as first reached, each with its type, its name and
// every attribute's value; a reference leaving the root's file (or to nothing) reads "other".
inline std::string FuzzDumpTree(const CDmElement* pRoot)
{
    std::vector<const CDmElement*> order{pRoot};
    std::unordered_map<const CDmElement*, size_t> numbers{{pRoot, 0}};
    const auto reference = [&](DmElementHandle_t h) {
        const CDmElement* p = g_pDataModel->GetElement(h);
        if (!p || p->GetFileId() != pRoot->GetFileId())
            return std::string("other");
        const auto inserted = numbers.emplace(p, order.size());
        if (inserted.second)
            order.push_back(p);
        return "#" + std::to_string(inserted.first->second);
    };
    std::string out;
    for (size_t i = 0; i < order.size(); ++i)
    {
        out += std::string(order[i]->GetTypeString()) + " \"" + order[i]->GetName() + "\"\n";
        for (const CDmAttribute* pAttr = order[i]->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            out += std::string("  ") + pAttr->GetName() + " " + pAttr->GetTypeString() + " ";
            if (pAttr->GetType() == AT_ELEMENT)
                out += reference(pAttr->GetValue<DmElementHandle_t>());
            else if (pAttr->GetType() == AT_ELEMENT_ARRAY)
            {
                const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pAttr);
                for (int k = 0; k < entries.Count(); ++k)
                    out += reference(entries[k]) + " ";
            }
            else
            {
                CUtlByteBuffer value(0, 0, CUtlByteBuffer::TEXT_BUFFER);
                pAttr->Serialize(value);
                out.append(static_cast<const char*>(value.Base()), size_t(value.TellPut()));
            }
            out += "\n";
        }
    }
    return out;
}

enum FuzzRoundTrip_t
{
    FUZZ_NO_ROUND_TRIP,
    FUZZ_SAME_BYTES,  // written, read and written again: the same bytes
    FUZZ_SAME_TREE,   // written and read again: the same tree
};

// What a read gave (the file "fuzz.zef", written as `written`) against a read of what was written;
// unloads "fuzz.zef". Keyvalues2 text keeps every type: the tree read back beside the first (so ids do
// not clash) must match it. Binary files give back their bytes, and so does keyvalues text, which
// keeps no types (a float 1 reads back as an int 1): read with the first tree gone, written again.
inline void FuzzCheckRoundTrip(DmElementHandle_t hRoot, const std::string& written, const char* pEncoding, bool bText,
                               FuzzRoundTrip_t roundTrip)
{
    if (roundTrip == FUZZ_SAME_TREE)
    {
        const std::string tree = FuzzDumpTree(g_pDataModel->GetElement(hRoot));
        const DmElementHandle_t hAgain = FuzzRead(written, pEncoding, bText, CR_FORCE_COPY, "fuzz_again.zef");
        if (hAgain == DMELEMENT_HANDLE_INVALID)
            FuzzFail("what the writer wrote does not read", written, std::string());
        const std::string again = FuzzDumpTree(g_pDataModel->GetElement(hAgain));
        if (again != tree)
            FuzzFail("values changed on a round trip", tree, again);
        FuzzUnloadFile("fuzz_again.zef");
    }
    FuzzUnloadFile("fuzz.zef");
    if (roundTrip == FUZZ_SAME_BYTES)
    {
        const DmElementHandle_t hReread = FuzzRead(written, pEncoding, bText, CR_DELETE_NEW, "fuzz.zef");
        if (hReread == DMELEMENT_HANDLE_INVALID)
            FuzzFail("what the writer wrote does not read", written, std::string());
        const std::string rewritten = FuzzWrite(hReread, pEncoding, bText);
        if (rewritten != written)
            FuzzFail("what was read back writes other bytes", written, rewritten);
        FuzzUnloadFile("fuzz.zef");
    }
}

// Reads the bytes with the encoding through the data model (header included), writes whatever was
// read back in the same encoding, checks the round trip asked for, then unloads it.
inline void FuzzReadAndRewrite(const uint8_t* data, size_t size, const char* pEncoding, bool bText,
                               FuzzRoundTrip_t roundTrip)
{
    static int s_nMode = 0;
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    const DmElementHandle_t hRoot =
        FuzzRead(std::string(reinterpret_cast<const char*>(data), size), pEncoding, bText, mode, "fuzz.zef");
    if (hRoot != DMELEMENT_HANDLE_INVALID)
    {
        const std::string written = FuzzWrite(hRoot, pEncoding, bText);
        if (!written.empty())
            FuzzCheckRoundTrip(hRoot, written, pEncoding, bText, roundTrip);
    }
    FuzzUnloadFile("fuzz.zef");
}

// Reads the bytes with the base file loaded. A read that fails leaves the data model exactly as it
// was. A read that succeeds is written and checked as roundTrip says; then it is unloaded, and the
// base file is read again when the read replaced part of it.
inline void FuzzReadChecked(const uint8_t* data, size_t size, const char* pEncoding, bool bText,
                            FuzzRoundTrip_t roundTrip)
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
    FuzzCheckRoundTrip(hRoot, written, pEncoding, bText, written.empty() ? FUZZ_NO_ROUND_TRIP : roundTrip);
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

// Each input read and rewritten in the encoding, checked as roundTrip says.
#define SP_ELEMENT_FILE_FUZZER(pEncoding, bText, roundTrip) \
    SP_READER_FUZZER_ENTRY_POINTS(FuzzReadAndRewrite(data, size, pEncoding, bText, roundTrip))

// Each input read with a base file loaded (FuzzReadChecked).
#define SP_CHECKED_ELEMENT_FILE_FUZZER(pEncoding, bText, roundTrip) \
    SP_READER_FUZZER_ENTRY_POINTS(FuzzReadChecked(data, size, pEncoding, bText, roundTrip))
