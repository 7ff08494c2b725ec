/*
 * Exercises the data model's file layer: the encoding registry, Serialize, Unserialize, and the
 * SaveToFile and RestoreFromFile pair. The tests check results together with the warnings that
 * CLogCapture collects. An older format version makes a load start the converter program, so the
 * UnserializeCall fixture puts a fake in g_pProcessUtils that records the arguments and writes a
 * prepared output file. Tests that need untyped mode run in a child process and report through its
 * exit status.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/connectlists.h"
#include "platform/public/iprocessutils.h"
#include "tests/fakes/fakeappsystem.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"
#include "tests/serializers/testformats.h"

namespace
{

// Minimal serializer for the registry test, where only its name matters: it is offered under a
// name already taken. Serialize writes nothing yet reports success, and Unserialize refuses.
class CFakeSerializer final : public IDmSerializer
{
public:
    explicit CFakeSerializer(const char* pName) : m_pName(pName) {}
    const char* GetName() const override { return m_pName; }
    const char* GetDescription() const override { return "fake"; }
    bool IsBinaryFormat() const override { return false; }
    bool StoresVersionInFile() const override { return true; }
    int GetCurrentVersion() const override { return 1; }
    bool Serialize(CUtlByteBuffer&, CDmElement*) override { return true; }
    bool Unserialize(CUtlByteBuffer&, const char*, int, const char*, int, DmFileId_t, DmIdConflictMode_t,
                     CDmElement**) override
    {
        return false;
    }
    const char* GetImportedFormat() const override { return nullptr; }
    int GetImportedVersion() const override { return 1; }

private:
    // Borrowed, not copied: the text must outlive the serializer, as a string literal does.
    const char* m_pName;
};

using Registry = SerializerTest;

TEST_F(Registry, BuiltinEncodingsComeInRegistrationOrder)
{
    // More encodings may be registered after these, so the count is a lower bound and only the
    // first four places are fixed.
    ASSERT_GE(g_pDataModel->GetEncodingCount(), 4);
    const char* expected[] = {"keyvalues", "keyvalues2", "keyvalues2_flat", "binary"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(g_pDataModel->GetEncodingName(i), expected[i]);
    EXPECT_TRUE(g_pDataModel->IsEncodingBinary("binary"));
    EXPECT_FALSE(g_pDataModel->DoesEncodingStoreVersionInFile("keyvalues"));
    EXPECT_TRUE(g_pDataModel->DoesEncodingStoreVersionInFile("keyvalues2_flat"));
}

TEST_F(Registry, DuplicateNamesAreRefusedAndNamesAreCaseSensitive)
{
    // Static, so the object would outlive this test even if the registry kept its pointer.
    static CFakeSerializer s_Duplicate("binary");
    IDmSerializer* pFirst = g_pDataModel->FindSerializer("binary");
    const int nCount = g_pDataModel->GetEncodingCount();
    CLogCapture log;
    g_pDataModel->AddSerializer(&s_Duplicate);
    EXPECT_EQ(log.Warnings(), "Attempted to add two serializers with the same file encoding (binary)!\n");
    EXPECT_EQ(g_pDataModel->GetEncodingCount(), nCount);
    // The first registration wins: the lookup still returns the object found before the refused
    // add.
    EXPECT_EQ(g_pDataModel->FindSerializer("binary"), pFirst);
    EXPECT_EQ(g_pDataModel->FindSerializer("Binary"), nullptr);
}

TEST_F(Registry, OutOfRangeIndicesAndUnknownNames)
{
    // Valid indices run from 0 to the count minus 1, so -1 and the count itself are the nearest
    // misses on either side.
    EXPECT_EQ(g_pDataModel->GetEncodingName(-1), nullptr);
    EXPECT_EQ(g_pDataModel->GetEncodingName(g_pDataModel->GetEncodingCount()), nullptr);
    EXPECT_EQ(g_pDataModel->GetFormatName(g_pDataModel->GetFormatCount()), nullptr);
    EXPECT_EQ(g_pDataModel->GetDefaultEncoding("nosuchformat"), nullptr);
    EXPECT_EQ(g_pDataModel->GetFormatExtension("nosuchformat"), nullptr);
    EXPECT_STREQ(g_pDataModel->GetFormatExtension("testmodel"), "tst");
    // The capture starts only here, so the exact comparison below covers the IsEncodingBinary call
    // alone.
    CLogCapture log;
    EXPECT_FALSE(g_pDataModel->IsEncodingBinary("nosuch"));
    EXPECT_EQ(log.Warnings(), "Serialize: File encoding nosuch is undefined!\n");
}

// Serialize -----------------------------------------------------------------------------------------

using SerializeCall = SerializerTest;

TEST_F(SerializeCall, HeaderCarriesEncodingAndFormatVersions)
{
    CDmElement* pRoot = Make("root", NewFile());
    // The 51 characters compared are the 50 of the header line and its newline.
    EXPECT_EQ(Write(pRoot, "keyvalues2", "model").substr(0, 51),
              "<!-- zef encoding keyvalues2 1 format model 15 -->\n");
    // A format that is not registered has no current version, and the header records -1 for it.
    // The save still succeeds.
    EXPECT_EQ(Write(pRoot, "keyvalues2", "unregistered").substr(0, 58),
              "<!-- zef encoding keyvalues2 1 format unregistered -1 -->\n");
    const std::string binary = Write(pRoot, "binary", "model");
    // A binary header is closed by a newline and a zero byte. The explicit length of 48 keeps that
    // zero, at which a plain C string would end.
    EXPECT_EQ(binary.substr(0, 48), std::string("<!-- zef encoding binary 4 format model 15 -->\n\0", 48));
}

TEST_F(SerializeCall, FormatNamesTheHeaderCannotCarryAreRefused)
{
    // A header that would not read back makes a file nothing can load: the save fails instead.
    CDmElement* pRoot = Make("root", NewFile());
    // 63 characters is the longest name accepted and 64 the first length refused.
    const std::string longest(63, 'f');
    const std::string tooLong(64, 'f');
    // Header fields are separated by spaces, so whitespace inside a name would split it, an empty
    // name would leave its field out, and an arrow would end the header early.
    const struct
    {
        const char* format;
        bool ok;
    } cases[] = {
        {longest.c_str(), true}, {tooLong.c_str(), false}, {"", false},         {nullptr, false},
        {"two words", false},    {"tab\tbed", false},      {"a-->b", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        for (const char* pEncoding : {"keyvalues2", "binary"})
        {
            // A fresh capture for each encoding, so the warning of one pass cannot satisfy the
            // check of the next.
            CLogCapture log;
            // strcmp gives nonzero for keyvalues2, which gets a text buffer, and zero for binary,
            // which gets a plain one.
            CUtlByteBuffer buf(0, 0, strcmp(pEncoding, "binary") ? CUtlByteBuffer::TEXT_BUFFER : 0);
            EXPECT_EQ(g_pDataModel->Serialize(buf, pEncoding, c.format, pRoot->GetHandle()), c.ok) << pEncoding;
            if (!c.ok)
            {
                // The refusal has to come before the first byte is written, so the put position is
                // still 0.
                EXPECT_EQ(buf.TellPut(), 0);
                EXPECT_NE(log.Warnings().find("cannot be written in a file header"), std::string::npos);
                continue;
            }
            const std::string data(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
            // An accepted name must also survive the way back in. The source tree is still loaded
            // under the same ids, hence CR_FORCE_COPY for the conflict.
            ASSERT_NE(Read(data, pEncoding, "longname.zef", CR_FORCE_COPY), nullptr) << log.Warnings();
        }
    }
    // An importer writes no header and takes any format name.
    CUtlByteBuffer kv(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_TRUE(g_pDataModel->Serialize(kv, "keyvalues", nullptr, pRoot->GetHandle()));
}

TEST_F(SerializeCall, BufferModesAndUnknownEncoding)
{
    CDmElement* pRoot = Make("root", NewFile());
    CLogCapture log;

    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    // A text buffer without CONTAINS_CRLF is refused for a binary encoding, unlike the CRLF buffer
    // at the end of this test.
    EXPECT_FALSE(g_pDataModel->Serialize(text, "binary", "model", pRoot->GetHandle()));
    EXPECT_NE(log.Warnings().find("expects to be written to a binary format"), std::string::npos);
    EXPECT_FALSE(g_pDataModel->Serialize(text, "nosuch", "model", pRoot->GetHandle()));
    // The log already holds the warning of the first refusal, so this searches for the text
    // instead of comparing the whole log.
    EXPECT_NE(log.Warnings().find("Serialize: File encoding 'nosuch' is undefined!\n"), std::string::npos);

    CUtlByteBuffer crlf(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
    ASSERT_TRUE(g_pDataModel->Serialize(crlf, "keyvalues2", "model", pRoot->GetHandle()));
    EXPECT_TRUE(crlf.IsText());
    EXPECT_TRUE(crlf.ContainsCRLF());
    const std::string s(static_cast<const char*>(crlf.Base()), size_t(crlf.TellPut()));
    // One character longer than with a plain newline: 50 for the header line, then the carriage
    // return and the newline.
    EXPECT_EQ(s.substr(0, 52), "<!-- zef encoding keyvalues2 1 format model 15 -->\r\n");
    // The first newline has to follow the first carriage return directly, here at 51 and 50, so no
    // bare newline comes before it.
    EXPECT_EQ(s.find("\n", 0) , s.find("\r\n") + 1);

    // A CRLF text buffer takes a binary encoding as binary and gets its flags back.
    CUtlByteBuffer crlf2(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
    EXPECT_TRUE(g_pDataModel->Serialize(crlf2, "binary", "model", pRoot->GetHandle()));
    EXPECT_TRUE(crlf2.IsText() && crlf2.ContainsCRLF());
}

TEST_F(SerializeCall, FullBufferIsAFailure)
{
    CDmElement* pRoot = Make("root", NewFile());
    // The binary header takes 48 bytes and this text has 26 characters, 74 together, which is
    // already past the 64 bytes given below. The text encodings have longer headers still.
    pRoot->SetValue<CUtlString>("text", CUtlString("more than the buffer holds"));
    for (const char* pEncoding : {"binary", "keyvalues2", "keyvalues2_flat"})
    {
        char memory[64];
        const bool bText = strcmp(pEncoding, "binary") != 0;
        // The buffer works on the fixed array, so running out of room has to surface as a failed
        // Serialize.
        CUtlByteBuffer buf(memory, sizeof(memory), bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        // Writing starts at offset 0, so each encoding has the full 64 bytes to fill.
        buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 0);
        EXPECT_FALSE(g_pDataModel->Serialize(buf, pEncoding, "model", pRoot->GetHandle())) << pEncoding;
    }
}

// Unserialize decisions -----------------------------------------------------------------------------

// Records the converter's argument vector and writes a prepared file to its output path.
class CFakeProcessUtils final : public CFakeAppSystem<IProcessUtils>
{
public:
    ProcessHandle_t StartProcess(const char* const* ppArgs) override
    {
        // Counted before the outcome is decided, so a refused start counts as an attempt too. The
        // arguments are replaced each time and describe the latest start only.
        ++m_nStarts;
        m_Args.clear();
        for (const char* const* p = ppArgs; *p; ++p)
            m_Args.push_back(*p);
        if (!m_bStart)
            return PROCESS_HANDLE_INVALID;
        // Entry 7 of the argument vector is the output path. A shorter vector writes nothing, and
        // an empty m_Output leaves a file without a header.
        if (m_Args.size() > 7)
            WriteFileText(m_Args[7], m_Output);
        // The other methods ignore the handle, so its value only has to differ from
        // PROCESS_HANDLE_INVALID.
        return 7;
    }
    void CloseProcess(ProcessHandle_t) override { ++m_nCloses; }
    // The output was written during StartProcess, so the process counts as complete at once and a
    // caller that polls or waits does not block.
    bool IsProcessComplete(ProcessHandle_t) override { return true; }
    void WaitUntilProcessCompletes(ProcessHandle_t) override {}
    int GetProcessExitCode(ProcessHandle_t) override { return m_nExitCode; }

    // False makes StartProcess record the call and then fail, without writing any output.
    bool m_bStart = true;
    // Reported for a started process whatever its output holds, so a test can combine a good file
    // with a failing status.
    int m_nExitCode = 0;
    int m_nStarts = 0;
    int m_nCloses = 0;
    std::string m_Output;
    std::vector<std::string> m_Args;
};

// Points the global g_pProcessUtils at m_Process for the length of each test, so a load that needs
// converting reaches the fake.
class UnserializeCall : public SerializerTest
{
protected:
    void SetUp() override
    {
        SerializerTest::SetUp();
        m_pSaved = g_pProcessUtils;
        g_pProcessUtils = &m_Process;
    }
    void TearDown() override
    {
        // m_Process dies with the fixture, so the global must stop pointing at it here. This also
        // undoes a test that set the global to null.
        g_pProcessUtils = m_pSaved;
        SerializerTest::TearDown();
    }

    // A keyvalues2 file of the format and version with one element named "root".
    static std::string File(const char* pFormat, int nVersion, const char* pEncoding = "keyvalues2")
    {
        // pEncoding changes only the name in the header. The encoding version is fixed at 1 and
        // the body stays keyvalues2 text.
        return "<!-- zef encoding " + std::string(pEncoding) + " 1 format " + pFormat + " " +
               std::to_string(nVersion) + " -->\n\"DmElement\"\n{\n\"name\" \"string\" \"root\"\n}\n";
    }

    CFakeProcessUtils m_Process;
    IProcessUtils* m_pSaved = nullptr;
};

// Runs one file per case through Unserialize and checks its result, the converter starts, the
// warnings and the file id. The current version of model is 15, so 15 is read directly, 16 is
// refused as newer, and 14 starts the converter once.
TEST_F(UnserializeCall, DecisionTable)
{
    struct Case
    {
        const char* name;
        std::string data;
        // The format the caller expects. A different one in the header only warns: the file of
        // format model read as zef still loads.
        const char* expectedFormat;
        bool ok;
        int starts;  // converter runs
        const char* warning;
    };
    // A format without an updater counts as having current version -1, so version 0 of it is
    // already newer and refused, while -1 is equal and loads.
    const Case cases[] = {
        {"current", File("model", 15), "model", true, 0, ""},
        {"newer", File("model", 16), "model", false, 0, "Unserialize: file format newer than executable's!\n"},
        {"no updater", File("unregistered", 0), "", false, 0, "Unserialize: file format newer than executable's!\n"},
        {"no updater, no version", File("unregistered", -1), "", true, 0, ""},
        {"no header", "\"DmElement\"\n{\n}\n", "", false, 0, "Unserialize: unable to read ZEF header!\n"},
        {"mismatch", File("model", 15), "zef", true, 0,
         "Unexpected format 'model' reading file '"},
        // The fake converter writes nothing, so its output has no header.
        {"older", File("model", 14), "model", false, 1, "Unserialize: unable to read ZEF header!\n"},
        {"legacy", "<!-- ZEFVersion keyvalues2_v1 -->\n\"DmElement\"\n{\n}\n", "", false, 1,
         "Unserialize: unable to read ZEF header!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // m_Process is shared by all the cases, so its counter and output are reset for each.
        m_Process.m_nStarts = 0;
        m_Process.m_Output.clear();
        CLogCapture log;
        // Each case has a path of its own, so the FindFileId check below cannot meet the id of an
        // earlier case.
        const std::string name = Path((std::string(c.name) + ".zef").c_str());
        CUtlByteBuffer buf(c.data.data(), int(c.data.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        EXPECT_EQ(g_pDataModel->Unserialize(buf, "keyvalues2", c.expectedFormat, nullptr, name.c_str(), CR_DELETE_NEW,
                                            hRoot),
                  c.ok);
        EXPECT_EQ(m_Process.m_nStarts, c.starts);
        // No expected warning means none at all.
        if (*c.warning)
            EXPECT_NE(log.Warnings().find(c.warning), std::string::npos) << log.Warnings();
        else
            EXPECT_EQ(log.Warnings(), "");
        const DmFileId_t fileid = g_pDataModel->FindFileId(name.c_str());
        // A successful read leaves the path registered with the returned element as its root; a
        // failed one must leave no file id at all.
        if (c.ok)
        {
            ASSERT_NE(g_pDataModel->GetElement(hRoot), nullptr);
            EXPECT_STREQ(g_pDataModel->GetElement(hRoot)->GetName(), "root");
            EXPECT_EQ(g_pDataModel->GetFileRoot(fileid), hRoot);
        }
        else
        {
            EXPECT_EQ(fileid, DMFILEID_INVALID);
        }
    }
}

TEST_F(UnserializeCall, FailedReadRemovesItsFileId)
{
    // The first element is complete, while the second stops at an attribute with no value. The
    // read therefore fails with a good element ahead of the fault, and the file id must go all the
    // same.
    const std::string data = File("model", 15) + "\"DmElement\" { \"x\" \"int\" }";
    CLogCapture log;
    EXPECT_EQ(Read(data, "keyvalues2", "bad.zef"), nullptr);
    EXPECT_EQ(g_pDataModel->FindFileId(Path("bad.zef").c_str()), DMFILEID_INVALID);
}

// Untyped mode can only be chosen before the first typed element exists, so this runs in a fresh
// process of its own.
TEST_F(UnserializeCall, UntypedModeReadsOlderAndLegacyFilesDirectly)
{
    // The threadsafe style runs the test binary anew for the child, which is what gives it a data
    // model without typed elements.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&] {
            g_DataModel.OnlyCreateUntypedElements(true);
            bool bOk = g_DataModel.IsCreatingUntypedElements();
            bOk = bOk && Read(File("testmodel", 14), "keyvalues2", "old.zef") != nullptr;
            const std::string legacy = "<!-- ZEFVersion keyvalues2_flat_v1 -->\n\"DmElement\"\n{\n}\n";
            bOk = bOk && Read(legacy, "keyvalues2_flat", "legacy.zef") != nullptr;
            // Both files were brought up to date inside the process: no converter was started, and
            // the recorded calls show testmodel from version 14 and then the legacy updater.
            bOk = bOk && m_Process.m_nStarts == 0;
            bOk = bOk && TestUpdaterCalls().calls == std::vector<std::string>{"testmodel:14", "legacy"};
            _exit(bOk ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// Upgrade steps run in this process only in untyped mode, so the table runs in a fresh process of its
// own.
TEST_F(UnserializeCall, EveryRefusalSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&] {
        g_DataModel.OnlyCreateUntypedElements(true);
        // The explicit length of 47 covers the 45 characters through the newline, the zero written
        // after it and the literal's own terminator.
        const std::string binaryHeader("<!-- zef encoding binary 5 format zef 15 -->\n\0", 47);
        const struct
        {
            const char* name;
            const char* encoding;
            std::string data;
            std::string warnings;  // with "%s" for the file's path
        } cases[] = {
            {"a bare word at the top", "keyvalues2",
             "<!-- zef encoding keyvalues2 1 format zef 15 -->\nDmElement\n{\n}\n",
             "%s(2) : Expecting element type name, didn't find it!\n\n"},
            {"a binary version above the highest", "binary", binaryHeader + std::string(8, '\0'),
             "Unserialize: binary encoding version 5 of file \"%s\" is not one this program reads (0 to 4)!\n"},
            {"no root element", "keyvalues2", "<!-- zef encoding keyvalues2 1 format zef 15 -->\n// empty\n",
             "Unserialize: file \"%s\" has no root element\n"},
            // From version 3 the first step gives every log layer time values, and this one has none.
            {"a failing upgrade step", "keyvalues2",
             "<!-- zef encoding keyvalues2 1 format model 3 -->\n\"DmeLogLayer\"\n{\n}\n",
             "Unserialize: updating file \"%s\" (format model) from version 3 to 4 failed!\n"},
        };
        bool bOk = g_DataModel.IsCreatingUntypedElements();
        for (const auto& c : cases)
        {
            const std::string path = Path((std::string(c.name) + ".zef").c_str());
            std::string expected = c.warnings;
            // The path depends on the test's directory, so the table holds a placeholder that is
            // two characters long and is replaced here.
            if (const size_t at = expected.find("%s"); at != std::string::npos)
                expected.replace(at, 2, path);
            const bool bBinary = !strcmp(c.encoding, "binary");
            CUtlByteBuffer buf(c.data.data(), int(c.data.size()),
                               CUtlByteBuffer::READ_ONLY | (bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER));
            DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
            CLogCapture log;
            const bool bRead =
                g_pDataModel->Unserialize(buf, c.encoding, "", nullptr, path.c_str(), CR_DELETE_NEW, hRoot);
            // Comparing the whole log makes an extra message fail as surely as a missing one.
            if (bRead || log.Warnings() != expected)
            {
                // A gtest failure recorded in the child would not reach the parent, so the details
                // go to stderr and the verdict into the exit status.
                fprintf(stderr, "%s: read %d, warnings:\n%s", c.name, int(bRead), log.Warnings().c_str());
                bOk = false;
            }
        }
        _exit(bOk ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(UnserializeCall, UpdateChainRunsLegacyUpdaterThenZefFormat)
{
    CDmElement* pRoot = Make("root", NewFile());
    // Called directly, with no file behind it. The root goes in by address, so an update can hand
    // back another one.
    EXPECT_TRUE(g_pDataModel->UpdateUnserializedElements("keyvalues2_flat_v1", -1, pRoot->GetFileId(), CR_DELETE_NEW,
                                                         &pRoot));
    EXPECT_TRUE(g_pDataModel->UpdateUnserializedElements("testmodel", 12, pRoot->GetFileId(), CR_DELETE_NEW, &pRoot));
    EXPECT_TRUE(g_pDataModel->UpdateUnserializedElements("unregistered", 3, pRoot->GetFileId(), CR_DELETE_NEW, &pRoot));
    // Three updates but two recorded calls: the format without an updater succeeds and runs
    // nothing.
    EXPECT_EQ(TestUpdaterCalls().calls, (std::vector<std::string>{"legacy", "testmodel:12"}));
}

TEST_F(UnserializeCall, ConverterRunsWithArgumentVectorAndItsOutputIsRead)
{
    CDmElement* pSource = Make("converted", NewFile("made.zef"));
    // A real binary file of version 15, which the fake hands back as the converter's output. The
    // load must then return this tree and not the one in the input file.
    m_Process.m_Output = Write(pSource, "binary", "model");
    const std::string input = Path("older.zef");
    WriteFileText(input, File("model", 14));

    CDmElement* pRoot = nullptr;
    const DmFileId_t fileid = g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "converted");
    // The program is entry 0, the input path 3 and its encoding 5, the output path 7, its encoding
    // 9 and its format 11. An assertion, because the checks below index up to 11, and
    // CFakeProcessUtils depends on the same order.
    ASSERT_EQ(m_Process.m_Args.size(), 12u);
    // The converter is the one built beside the executable.
    EXPECT_EQ(m_Process.m_Args[0], std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/zefconvert");
    EXPECT_EQ(m_Process.m_Args[3], input);
    EXPECT_EQ(m_Process.m_Args[5], "keyvalues2");
    EXPECT_EQ(m_Process.m_Args[9], "binary");
    EXPECT_EQ(m_Process.m_Args[11], "model");
    // The handle is closed exactly once after a successful run.
    EXPECT_EQ(m_Process.m_nCloses, 1);
    // The unique temporary output is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(m_Process.m_Args[7]));
    // The temporary file lies in the test's directory beside the input. Matching only the start
    // leaves the unique part of its name open.
    EXPECT_EQ(m_Process.m_Args[7].rfind(m_Dir + "/_temp_conversion_file_", 0), 0u);
}

TEST_F(UnserializeCall, ConverterFailuresAreOrdinaryFailures)
{
    const std::string input = Path("older.zef");
    WriteFileText(input, File("model", 14));
    CDmElement* pRoot = nullptr;
    struct Case
    {
        const char* name;
        bool start;
        int exitCode;
        std::string output;
        const char* warning;
    };
    CDmElement* pSource = Make("still old", NewFile("made.zef"));
    const std::string stillOld = Write(pSource, "binary", "model");
    std::string patched = stillOld;
    // Both strings are 8 characters long, so the header changes from version 15 to 14 without
    // moving any byte after it.
    patched.replace(patched.find("model 15"), 8, "model 14");
    const Case cases[] = {
        {"no process", false, 0, "", "Unerialize: Unable to start zefconvert process\n"},
        {"exit status", true, 3, "", "Unerialize: zefconvert failed with exit status 3\n"},
        {"output still old", true, 0, patched, "still needs conversion"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every field of the fake is set anew, since the same object serves all the cases.
        m_Process.m_bStart = c.start;
        m_Process.m_nExitCode = c.exitCode;
        m_Process.m_Output = c.output;
        m_Process.m_nStarts = 0;
        CLogCapture log;
        EXPECT_EQ(g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
        // One start even when the output is still old: a converter that reports success but does
        // not upgrade must not be run again in a loop.
        EXPECT_EQ(m_Process.m_nStarts, 1);
        EXPECT_NE(log.Warnings().find(c.warning), std::string::npos) << log.Warnings();
    }
    // Converter names come from registered encodings and formats only.
    WriteFileText(input, "<!-- zef encoding keyvalues2 1 format model 14 -->\n");
    m_Process.m_nStarts = 0;
    // With no process utilities at all, the load fails with the same message as a refused start.
    // TearDown puts the saved pointer back.
    g_pProcessUtils = nullptr;
    CLogCapture log;
    EXPECT_EQ(g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
    EXPECT_NE(log.Warnings().find("Unerialize: Unable to start zefconvert process\n"), std::string::npos);
}

// Save and restore ----------------------------------------------------------------------------------

using SaveRestore = SerializerTest;

TEST_F(SaveRestore, SavesAndRestoresWithDefaultEncoding)
{
    CDmElement* pRoot = Make("root", NewFile());
    pRoot->SetValue<int>("count", 3);
    const std::string path = Path("out.zef");
    // The null encoding makes the save use the default of testmodel, which the header below shows
    // to be keyvalues2.
    ASSERT_TRUE(g_pDataModel->SaveToFile(path.c_str(), nullptr, nullptr, "testmodel", pRoot));
    EXPECT_EQ(ReadFileText(path).substr(0, 55), "<!-- zef encoding keyvalues2 1 format testmodel 15 -->\n");

    CDmElement* pRead = nullptr;
    DmFileHeader_t header;
    // The saved tree is still loaded, so the ids in the file conflict with it. CR_FORCE_COPY lets
    // both trees exist for the comparison.
    const DmFileId_t fileid = g_pDataModel->RestoreFromFile(path.c_str(), nullptr, nullptr, &pRead, CR_FORCE_COPY, &header);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    EXPECT_STREQ(header.encodingName, "keyvalues2");
    EXPECT_EQ(header.nFormatVersion, 15);
    EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
    EXPECT_STREQ(g_pDataModel->GetFileFormat(fileid), "testmodel");
}

TEST_F(SaveRestore, FailuresLeaveTheOldFileIntact)
{
    CDmElement* pRoot = Make("root", NewFile());
    const std::string old = "old contents";
    CLogCapture log;

    EXPECT_FALSE(g_pDataModel->SaveToFile(Path("missing/dir/out.zef").c_str(), nullptr, "binary", "model", pRoot));
    // A save does not create the missing directories on its way to the target.
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));

    // No encoding and a format without a default one: refused, not dereferenced.
    const std::string target = Path("kept.zef");
    WriteFileText(target, old);
    EXPECT_FALSE(g_pDataModel->SaveToFile(target.c_str(), nullptr, nullptr, "noencoding", pRoot));
    EXPECT_FALSE(g_pDataModel->SaveToFile(target.c_str(), nullptr, nullptr, "nosuchformat", pRoot));
    // Both refusals have to come before the target is touched.
    EXPECT_EQ(ReadFileText(target), old);

    // A directory in the target's place cannot be replaced.
    std::filesystem::create_directory(Path("adir"));
    EXPECT_FALSE(g_pDataModel->SaveToFile(Path("adir").c_str(), nullptr, "keyvalues2", "model", pRoot));
    EXPECT_TRUE(std::filesystem::is_directory(Path("adir")));

    // No temporary file is left behind.
    int nFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir))
        nFiles += entry.is_regular_file() ? 1 : 0;
    // Only kept.zef is counted, since adir is not a regular file. A leftover temporary file would
    // make the count 2.
    EXPECT_EQ(nFiles, 1);
}

TEST_F(SaveRestore, ReadOnlyTargetIsRefused)
{
    CDmElement* pRoot = Make("root", NewFile());
    const std::string target = Path("ro.zef");
    WriteFileText(target, "old");
    // Replacing a file by a rename needs rights on its directory only, so a read-only target is
    // protected only if the save looks at the file's own mode.
    chmod(target.c_str(), 0444);
    CLogCapture log;
    EXPECT_FALSE(g_pDataModel->SaveToFile(target.c_str(), nullptr, "keyvalues2", "model", pRoot));
    EXPECT_NE(log.Warnings().find("CDataModel: Unable to overwrite readonly file"), std::string::npos);
    EXPECT_EQ(ReadFileText(target), "old");
}

TEST_F(SaveRestore, RestoreWithoutHeaderNeedsAVersionlessHint)
{
    const std::string path = Path("plain.txt");
    WriteFileText(path, "\"section\"\n{\n\"key\" \"5\"\n}\n");
    CDmElement* pRoot = nullptr;
    CLogCapture log;
    EXPECT_EQ(g_pDataModel->RestoreFromFile(path.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
    EXPECT_NE(log.Warnings().find("CDataModel: Unable to determine ZEF encoding for file"), std::string::npos);
    // keyvalues2 stores its version in the file, so a file without a header cannot be of that
    // encoding and the hint is refused. keyvalues stores none, which is why the same file loads
    // with that hint below.
    EXPECT_EQ(g_pDataModel->RestoreFromFile(path.c_str(), nullptr, "keyvalues2", &pRoot), DMFILEID_INVALID);
    EXPECT_NE(log.Warnings().find("CDataModel: Invalid ZEF encoding hint 'keyvalues2' for file"), std::string::npos);
    EXPECT_EQ(g_pDataModel->RestoreFromFile(Path("absent.zef").c_str(), nullptr, "keyvalues", &pRoot),
              DMFILEID_INVALID);

    const DmFileId_t fileid = g_pDataModel->RestoreFromFile(path.c_str(), nullptr, "keyvalues", &pRoot);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    ASSERT_NE(pRoot, nullptr);
    // The name does not come from the file, whose top key is "section".
    EXPECT_STREQ(pRoot->GetName(), "root");
}

// A load that cannot read its file says so once, with the file system's reason.
TEST_F(SaveRestore, FailedReadIsReportedOnceWithItsReason)
{
    const std::string fifo = Path("pipe.zef");
    // Opening a pipe for reading normally waits for a writer, and there is none here, so the load
    // has to refuse it without blocking.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The three reasons are a missing file, something that is not a regular file, and a directory,
    // which is what Path gives for an empty name.
    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {Path("absent.zef"), "FileSystem: Unable to read " + Path("absent.zef") + ": No such file or directory\n"},
        {fifo, "FileSystem: Unable to read " + fifo + ": it is not a regular file\n"},
        {Path(""), "FileSystem: Unable to read " + Path("") + ": Is a directory\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        CDmElement* pRoot = nullptr;
        CLogCapture log;
        EXPECT_EQ(g_pDataModel->RestoreFromFile(c.path.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
        // Equality with the whole log is what rules out a second report from a caller further up.
        EXPECT_EQ(log.Warnings(), c.message);
    }
}

}  // namespace
