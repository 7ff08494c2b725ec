// The element-file fuzz targets: start-up, unloading, one read-and-rewrite per input, and the entry
// points each target defines through SP_ELEMENT_FILE_FUZZER.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmelementframework.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "serializers/encodings/dmserializerutils.h"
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

[[noreturn]] inline void FuzzRoundTripFailed(const char* pWhat, const std::string& first, const std::string& second)
{
    size_t i = 0;
    while (i < first.size() && i < second.size() && first[i] == second[i])
        ++i;
    const size_t nLine = first.rfind('\n', i) == std::string::npos ? 0 : first.rfind('\n', i) + 1;
    fprintf(stderr, "%s; first:\n%s\nthen, from byte %zu:\n%s\n", pWhat, first.c_str(), nLine,
            second.c_str() + std::min(nLine, second.size()));
    abort();
}

// What a text read holds, once written and read again, must be the same values. Keyvalues2 text keeps
// every type: the tree read back, beside the first (so ids do not clash), must match it. Keyvalues
// text keeps no types (a float 1 reads back as an int 1): the text it writes must come back the same,
// read with the first tree gone.
inline void FuzzCheckRoundTrip(DmElementHandle_t hRoot, const CUtlByteBuffer& written, const char* pEncoding,
                               bool bCompareTrees)
{
    const std::string first(static_cast<const char*>(written.Base()), size_t(written.TellPut()));
    const std::string tree = bCompareTrees ? FuzzDumpTree(g_pDataModel->GetElement(hRoot)) : std::string();
    if (!bCompareTrees)
        FuzzUnloadFile("fuzz.zef");
    const DmElementHandle_t hAgain =
        FuzzRead(first.data(), first.size(), pEncoding, true, "fuzz_again.zef", CR_FORCE_COPY);
    if (hAgain == DMELEMENT_HANDLE_INVALID)
        FuzzRoundTripFailed("The written text does not read back", first, "");
    if (bCompareTrees)
    {
        const std::string again = FuzzDumpTree(g_pDataModel->GetElement(hAgain));
        if (again != tree)
            FuzzRoundTripFailed("Values changed on a round trip", tree, again);
    }
    else
    {
        CUtlByteBuffer rewritten(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        if (!g_pDataModel->Serialize(rewritten, pEncoding, "zef", hAgain))
            FuzzRoundTripFailed("What was read back cannot be written", first, "");
        const std::string second(static_cast<const char*>(rewritten.Base()), size_t(rewritten.TellPut()));
        if (second != first)
            FuzzRoundTripFailed("Values changed on a round trip", first, second);
    }
    FuzzUnloadFile("fuzz_again.zef");
}

enum FuzzRoundTrip_t
{
    FUZZ_NO_ROUND_TRIP,
    FUZZ_SAME_TEXT,   // written, read and written again: the same text
    FUZZ_SAME_TREE,   // written and read again: the same tree
};

// Reads the bytes with the encoding through the data model (header included), writes whatever was
// read back in the same encoding, checks the round trip asked for, then unloads it.
inline void FuzzReadAndRewrite(const uint8_t* data, size_t size, const char* pEncoding, bool bText,
                               FuzzRoundTrip_t roundTrip = FUZZ_NO_ROUND_TRIP)
{
    static int s_nMode = 0;
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    const DmElementHandle_t hRoot = FuzzRead(data, size, pEncoding, bText, "fuzz.zef", mode);
    if (hRoot != DMELEMENT_HANDLE_INVALID)
    {
        CUtlByteBuffer out(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        if (g_pDataModel->Serialize(out, pEncoding, "zef", hRoot) && roundTrip != FUZZ_NO_ROUND_TRIP)
            FuzzCheckRoundTrip(hRoot, out, pEncoding, roundTrip == FUZZ_SAME_TREE);
    }
    FuzzUnloadFile("fuzz.zef");
}

// The two entry points of a reader target: inputs up to 4 MB (a keyvalues2 file nested 100,000 blocks
// deep takes about 1.6 MB), read and rewritten in the encoding, and checked as roundTrip says.
#define SP_ELEMENT_FILE_FUZZER(pEncoding, bText, roundTrip)              \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                   \
    {                                                                    \
        FuzzInitDataModel();                                             \
        return 0;                                                        \
    }                                                                    \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                    \
        if (size <= (4u << 20))                                          \
            FuzzReadAndRewrite(data, size, pEncoding, bText, roundTrip); \
        return 0;                                                        \
    }
