// Reads that meet a full name table. The data model's table is process-wide and never gives a name
// back, so every case fills it in a process of its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
// Names the table holds at most: its ids are 16 bits, one value of which means "none".
constexpr int kNameTableCapacity = 0xffff;
// New names in each file; the table keeps room for the file's own name and the first of them.
constexpr int kFileNames = 10;
constexpr int kRoomLeft = 2;

// Adds names until the table has room for nRoom more. Ids are handed out densely, so a new name's id
// is the number of names before it.
void FillNameTable(int nRoom)
{
    char name[32];
    for (int i = 0;; ++i)
    {
        snprintf(name, sizeof(name), "padding_%d", i);
        if (g_pDataModel->GetSymbol(name) + 1 >= kNameTableCapacity - nRoom)
            return;
    }
}

std::string Names(const char* pPrefix, const char* pLineFormat)
{
    std::string text;
    char line[128];
    for (int i = 0; i < kFileNames; ++i)
    {
        snprintf(line, sizeof(line), pLineFormat, pPrefix, i);
        text += line;
    }
    return text;
}

void PutInt(std::string& out, int32_t n)
{
    out.append(reinterpret_cast<const char*>(&n), sizeof(n));
}

void PutShort(std::string& out, uint16_t n)
{
    out.append(reinterpret_cast<const char*>(&n), sizeof(n));
}

// In the binary encoding of version 4: one element whose int attributes carry the names, or with
// bTypes one element of each name as its type.
std::string BinaryFile(const char* pPrefix, bool bTypes)
{
    std::string data = "<!-- zef encoding binary 4 format zef 15 -->\n";
    data += '\0';
    PutInt(data, 2 + kFileNames);
    data += std::string("DmElement") + '\0' + "root" + '\0';
    char name[32];
    for (int i = 0; i < kFileNames; ++i)
    {
        snprintf(name, sizeof(name), "%s_%d", pPrefix, i);
        data += std::string(name) + '\0';
    }
    const int nElements = bTypes ? kFileNames : 1;
    PutInt(data, nElements);
    for (int i = 0; i < nElements; ++i)
    {
        PutShort(data, uint16_t(bTypes ? 2 + i : 0));
        PutShort(data, 1);
        data += std::string(15, '\x5a') + char(i);
    }
    if (bTypes)
    {
        for (int i = 0; i < nElements; ++i)
            PutInt(data, 0);
        return data;
    }
    PutInt(data, kFileNames);
    for (int i = 0; i < kFileNames; ++i)
    {
        PutShort(data, uint16_t(2 + i));
        data += char(AT_INT);
        PutInt(data, i);
    }
    return data;
}

struct Case
{
    const char* name;
    const char* encoding;
    // The file with its key names made from the prefix.
    std::function<std::string(const char*)> text;
};

using FullNameTable = KvImportTest;

TEST_F(FullNameTable, ReadFailsWithOneLineAndKeepsNothing)
{
    const Case cases[] = {
        {"entity layer", "entitylayer",
         [](const char* p) { return "\"entity\"\n{\n" + Names(p, "\"%s_%d\" \"1\"\n") + "}\n"; }},
        {"commentary", "commentary",
         [](const char* p) { return "\"nodes\"\n{\n\"entity\"\n{\n" + Names(p, "\"%s_%d\" \"1\"\n") + "}\n}\n"; }},
        {"map", "kmf", [](const char* p) { return "\"world\"\n{\n" + Names(p, "\"%s_%d\" \"1\"\n") + "}\n"; }},
        {"material", "kmt",
         [](const char* p) { return "\"LightmappedGeneric\"\n{\n" + Names(p, "\"$%s_%d\" \"1\"\n") + "}\n"; }},
        {"keyvalues2", "keyvalues2",
         [](const char* p) {
             return "<!-- zef encoding keyvalues2 1 format zef 15 -->\n\"DmElement\"\n{\n" +
                    Names(p, "\"%s_%d\" \"int\" \"1\"\n") + "}\n";
         }},
        {"keyvalues2 element types", "keyvalues2",
         [](const char* p) {
             return "<!-- zef encoding keyvalues2 1 format zef 15 -->\n" + Names(p, "\"%s_%d\"\n{\n}\n");
         }},
        {"binary", "binary", [](const char* p) { return BinaryFile(p, false); }},
        {"binary element types", "binary", [](const char* p) { return BinaryFile(p, true); }},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto body = [&] {
            const bool bBinary = g_pDataModel->IsEncodingBinary(c.encoding);
            const int nFlags = CUtlByteBuffer::READ_ONLY | (bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER);
            const auto read = [&](const std::string& data, const std::string& path) {
                CUtlByteBuffer buf(data.data(), int(data.size()), nFlags);
                DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
                return g_pDataModel->Unserialize(buf, c.encoding, "", nullptr, path.c_str(), CR_DELETE_NEW, hRoot);
            };
            // The same file with names the table holds reads, and leaves the reader's own names in it.
            const std::string warmUp = Path("warmup.txt");
            if (!read(c.text("known"), warmUp))
            {
                fprintf(stderr, "the file with known names does not read\n");
                _exit(1);
            }
            g_pDataModel->RemoveFileId(g_pDataModel->FindFileId(warmUp.c_str()));
            FillNameTable(kRoomLeft);

            const int nElements = g_pDataModel->GetAllocatedElementCount();
            const std::string path = Path("full.txt");
            CLogCapture log;
            const bool bRead = read(c.text("fresh"), path);
            const std::string expected = "CDataModel: Unable to read file \"" + path +
                                         "\": the name table is full (65535 names)\n";
            bool bOk = true;
            const auto check = [&](bool bHolds, const char* pWhat) {
                if (!bHolds)
                    fprintf(stderr, "%s\n", pWhat);
                bOk = bOk && bHolds;
            };
            check(!bRead, "the read succeeded");
            check(log.Warnings() == expected, ("warnings:\n" + log.Warnings()).c_str());
            check(g_pDataModel->GetAllocatedElementCount() == nElements, "elements of the read were kept");
            check(g_pDataModel->FindFileId(path.c_str()) == DMFILEID_INVALID, "the file id was kept");
            _exit(bOk ? 0 : 1);
        };
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
    }
}
}  // namespace
