/*
 * Runs the file system from CreateVaultFileSystem against real files in a temporary tree that the
 * fixture builds for each test and removes afterwards. The first tests add search paths under path
 * ids and check which file a name resolves to, then queries, searches, buffers and module loading.
 * Writes go to a temporary file that takes the target's place at Close, and the later tests check
 * what that must preserve: links, owner, mode and the old contents after a failure. The current
 * directory and the file-size limit belong to the whole process, so tests that change them put
 * them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utlbuffer.h"
#include "modules/vaultio/vaultio.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"

namespace
{

namespace fs = std::filesystem;

// A temporary tree: a/file.txt "A", a/only_a.txt, b/file.txt "B", b/sub/x.pre, b/sub/y.pre, b/sub/z.txt.
class VaultFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vaultio_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        a = root + "/a";
        b = root + "/b";
        // Only the root exists at this point; the directories a, b and b/sub come into being
        // through these WriteFileText calls.
        WriteFileText(a + "/file.txt", "A");
        WriteFileText(a + "/only_a.txt", "only a");
        WriteFileText(b + "/file.txt", "B");
        WriteFileText(b + "/sub/x.pre", "x");
        WriteFileText(b + "/sub/y.pre", "y");
        WriteFileText(b + "/sub/z.txt", "z");
        vfs.reset(CreateVaultFileSystem());
    }
    void TearDown() override { fs::remove_all(root); }

    // The file's text as found through the search paths, or "<missing>".
    std::string Read(const char* name, const char* pathId)
    {
        FileHandle_t h = vfs->Open(name, "rb", pathId);
        if (!h)
            return "<missing>";
        // The string is sized from the open handle first, so one Read call must fill it
        // completely; a short read is reported by the check below.
        std::string text(size_t(vfs->Size(h)), '\0');
        EXPECT_EQ(vfs->Read(text.data(), int(text.size()), h), int(text.size()));
        EXPECT_TRUE(vfs->Close(h));
        return text;
    }

    // Absolute paths with no trailing slash; tests add the separator themselves.
    std::string root, a, b;
    std::unique_ptr<IVaultFileSystem> vfs;
};

struct Lookup
{
    // A null pathId searches across the ids, and "<missing>" as text means the open must fail.
    const char* name;
    const char* pathId;
    const char* text;
};

}  // namespace

TEST_F(VaultFileSystemTest, SearchOrderFollowsAddModeAndPathIds)
{
    vfs->AddSearchPath(a.c_str(), "GAME");
    vfs->AddSearchPath((b + "/").c_str(), "GAME");
    // Backslashes and ".." are resolved although no directory x exists, giving root/b. Added at
    // the head, the order becomes b (MOD), a (GAME), b (GAME), which is why a lookup without an id
    // finds "B".
    vfs->AddSearchPath((root + "\\x\\..\\b").c_str(), "MOD", PATH_ADD_TO_HEAD);
    vfs->AddSearchPath(a.c_str(), "GAME");  // already there: no second entry

    const std::string absA = a + "/file.txt";
    const Lookup first[] = {
        {"file.txt", "GAME", "A"},
        {"file.txt", "game", "A"},  // ids ignore case
        {"file.txt", "MOD", "B"},
        {"file.txt", nullptr, "B"},  // every path, the head first
        {"only_a.txt", "MOD", "<missing>"},
        {"only_a.txt", nullptr, "only a"},
        {"sub\\x.pre", "GAME", "x"},  // '\' is a separator
        {"SUB/x.pre", "GAME", "<missing>"},  // names keep their case
        {absA.c_str(), "MOD", "A"},  // absolute names ignore the search paths
        {"sub", "GAME", "<missing>"},  // directories are not files
    };
    for (const Lookup& l : first)
        EXPECT_EQ(Read(l.name, l.pathId), l.text) << l.name << " / " << (l.pathId ? l.pathId : "null");

    char text[256];
    // The result counts the closing NUL: the two paths, a slash after each, one semicolon between
    // them and the NUL make a.size() + b.size() + 4.
    EXPECT_EQ(vfs->GetSearchPath("GAME", false, text, sizeof(text)), int(a.size() + b.size() + 4));
    EXPECT_EQ(std::string(text), a + "/;" + b + "/");

    // A request-only id is skipped when no id is given, so the head entry b drops out and a's file
    // is found first. Asking for MOD by name still works.
    vfs->SetPathIdRequestOnly("mod", true);
    EXPECT_EQ(Read("file.txt", nullptr), "A");
    EXPECT_EQ(Read("file.txt", "MOD"), "B");

    // Only MOD is left and it is still request-only, so a lookup without an id has nowhere to
    // look.
    vfs->RemoveSearchPaths("GAME");
    EXPECT_EQ(Read("file.txt", nullptr), "<missing>");
    EXPECT_EQ(Read("file.txt", "MOD"), "B");

    vfs->SetPathIdRequestOnly("MOD", false);
    EXPECT_EQ(Read("file.txt", nullptr), "B");
    // The path matches although it was added in another spelling, since both reduce to the same
    // directory. The second removal finds no entry and returns false.
    EXPECT_TRUE(vfs->RemoveSearchPath(b.c_str(), "MOD"));
    EXPECT_FALSE(vfs->RemoveSearchPath(b.c_str(), "MOD"));
    EXPECT_EQ(Read("file.txt", nullptr), "<missing>");
}

TEST_F(VaultFileSystemTest, EmptySearchPathIsTheCurrentDirectory)
{
    // Saved because the current directory is shared by the whole process.
    const fs::path saved = fs::current_path();
    ASSERT_TRUE(vfs->SetCurrentDirectory(b.c_str()));
    vfs->AddSearchPath("", "LOCAL");
    char cwd[512];
    ASSERT_TRUE(vfs->GetCurrentDirectory(cwd, sizeof(cwd)));
    // Restored before the lookup on purpose: "LOCAL" must still find b's file, which shows that
    // the empty path was fixed to a directory when it was added.
    fs::current_path(saved);
    // The reported directory has links resolved, so the expected side is made canonical too.
    EXPECT_EQ(std::string(cwd), fs::canonical(b).string());
    EXPECT_EQ(Read("file.txt", "LOCAL"), "B");
    char small[4];
    EXPECT_FALSE(vfs->GetCurrentDirectory(small, sizeof(small)));
}

TEST_F(VaultFileSystemTest, FullAndRelativePaths)
{
    vfs->AddSearchPath(a.c_str(), "GAME");
    vfs->AddSearchPath(b.c_str(), "GAME");
    vfs->AddSearchPath(root.c_str(), "ROOT");

    char out[512];
    // Success returns the caller's own buffer. Directory a has no sub/x.pre, so the search goes on
    // to b.
    EXPECT_EQ(vfs->RelativePathToFullPath("sub/x.pre", "GAME", out, sizeof(out)), out);
    EXPECT_EQ(std::string(out), b + "/sub/x.pre");
    EXPECT_EQ(vfs->RelativePathToFullPath("sub/none.pre", "GAME", out, sizeof(out)), nullptr);
    // A failed lookup also empties the buffer, so the earlier result cannot be mistaken for a new
    // one.
    EXPECT_STREQ(out, "");
    char small[8];
    EXPECT_EQ(vfs->RelativePathToFullPath("sub/x.pre", "GAME", small, sizeof(small)), nullptr);  // never cut

    struct Case
    {
        std::string full;
        // Null selects MakeRelativePath, which tries the paths of more than one id; otherwise
        // ToRelativePath keeps to the given id.
        const char* pathId;
        bool ok;
        const char* rel;
    };
    // The matching search path is cut from the front: b/sub/x.pre under root gives "sub/x.pre"
    // through GAME and "b/sub/x.pre" through ROOT. Failing rows expect an empty buffer.
    const Case cases[] = {
        {b + "/sub/x.pre", nullptr, true, "sub/x.pre"},
        {b + "/sub/../sub/x.pre", "GAME", true, "sub/x.pre"},
        {b + "\\sub\\x.pre", "ROOT", true, "b/sub/x.pre"},
        {"/elsewhere/x.pre", nullptr, false, ""},
        {b + "/sub/x.pre", "NONE", false, ""},
    };
    for (const Case& c : cases)
    {
        bool ok = c.pathId ? vfs->ToRelativePath(c.full.c_str(), c.pathId, out, sizeof(out))
                           : vfs->MakeRelativePath(c.full.c_str(), out, sizeof(out));
        EXPECT_EQ(ok, c.ok) << c.full;
        EXPECT_STREQ(out, c.rel) << c.full;
    }
    // With GAME request-only, both of its paths are passed over and ROOT is the first match, so
    // the result keeps its "b/".
    vfs->SetPathIdRequestOnly("GAME", true);
    ASSERT_TRUE(vfs->MakeRelativePath((b + "/sub/x.pre").c_str(), out, sizeof(out)));
    EXPECT_STREQ(out, "b/sub/x.pre");
}

TEST_F(VaultFileSystemTest, FileQueries)
{
    vfs->AddSearchPath(a.c_str(), "GAME");
    vfs->AddSearchPath(b.c_str(), "GAME");
    // The fields are access time, then modification time; they differ so that GetFileTime
    // returning the wrong one would show.
    struct utimbuf times = {1000000000, 1234567890};
    ASSERT_EQ(utime((b + "/sub/x.pre").c_str(), &times), 0);

    EXPECT_TRUE(vfs->DoesFileExist("sub/x.pre", "GAME"));
    EXPECT_FALSE(vfs->DoesFileExist("sub/x.pre", "MOD"));
    EXPECT_FALSE(vfs->DoesFileExist("nothing", nullptr));
    EXPECT_TRUE(vfs->IsDirectory("sub", "GAME"));
    EXPECT_FALSE(vfs->IsDirectory("file.txt", "GAME"));
    EXPECT_EQ(vfs->GetFileTime("sub/x.pre", "GAME"), 1234567890);
    // Zero is the answer for a missing file, not an error code of its own.
    EXPECT_EQ(vfs->GetFileTime("nothing", "GAME"), 0);
    EXPECT_EQ(vfs->Size("only_a.txt", "GAME"), 6);
    EXPECT_TRUE(vfs->IsFileWritable("file.txt", "GAME"));
    EXPECT_FALSE(vfs->IsFileWritable("nothing", "GAME"));
    // Mode bits decide, for the superuser as well.
    chmod((a + "/file.txt").c_str(), 0444);
    EXPECT_FALSE(vfs->IsFileWritable("file.txt", "GAME"));
    // The refused open must not truncate the file either; the next line checks that "A" is still
    // there.
    EXPECT_EQ(vfs->Open("file.txt", "wb", "GAME"), nullptr);
    EXPECT_EQ(ReadFileText(a + "/file.txt"), "A");

    FileFindHandle_t h;
    std::vector<std::string> found;
    // Results are bare names without "sub/", and z.txt is filtered out by the pattern. The
    // comparison below also expects x before y.
    for (const char* n = vfs->FindFirstEx("sub/*.pre", "GAME", &h); n; n = vfs->FindNext(h))
        found.push_back(n);
    vfs->FindClose(h);
    EXPECT_EQ(found, (std::vector<std::string>{"x.pre", "y.pre"}));
    EXPECT_EQ(vfs->FindFirstEx("sub/*.none", "GAME", &h), nullptr);
    // With no match the handle is set to the invalid value, so there is no search to close.
    EXPECT_EQ(h, FILESYSTEM_INVALID_FIND_HANDLE);
    // Under a path id the search stays inside its paths.
    for (const std::string& outside : {b + "/sub/*.pre", std::string("sub/../sub/*.pre"), std::string("..\\*")})
    {
        // The patterns try an absolute path, a ".." that would lead back inside, and a backslash
        // form. All are refused, even where the files they name lie under GAME.
        EXPECT_EQ(vfs->FindFirstEx(outside.c_str(), "GAME", &h), nullptr) << outside;
        EXPECT_EQ(h, FILESYSTEM_INVALID_FIND_HANDLE);
    }
    // With no path id the same absolute pattern is allowed.
    const char* pFound = vfs->FindFirstEx((b + "/sub/*.pre").c_str(), nullptr, &h);
    EXPECT_STREQ(pFound, "x.pre");
    vfs->FindClose(h);

    EXPECT_FALSE(vfs->IsContentService());
    EXPECT_EQ(vfs->QueryInterface(FILESYSTEM_INTERFACE_VERSION), vfs.get());
}

TEST_F(VaultFileSystemTest, WritesReplaceTheTargetOnlyWhenComplete)
{
    vfs->AddSearchPath(a.c_str(), "GAME");
    vfs->AddSearchPath(b.c_str(), "GAME");

    // A relative name is written to the first path of its id.
    FileHandle_t h = vfs->Open("new\\out.txt", "wb", "GAME");
    EXPECT_EQ(h, nullptr);  // no directory "new"
    h = vfs->Open("out.txt", "wb", "GAME");
    ASSERT_NE(h, nullptr);
    // The bytes go to a temporary file, so the target's name does not exist until Close puts it in
    // place.
    EXPECT_EQ(vfs->Write("hello", 5, h), 5);
    EXPECT_FALSE(fs::exists(a + "/out.txt"));  // not before Close
    EXPECT_TRUE(vfs->Close(h));
    EXPECT_EQ(ReadFileText(a + "/out.txt"), "hello");

    // A writer that gives up leaves the old file and no temporary behind.
    h = vfs->Open("out.txt", "wb", "GAME");
    ASSERT_NE(h, nullptr);
    vfs->Write("partial", 7, h);
    // Passing false discards the written bytes, and the return value is false because nothing was
    // saved.
    EXPECT_FALSE(vfs->Close(h, false));
    EXPECT_EQ(ReadFileText(a + "/out.txt"), "hello");
    int entries = 0;
    // rfind with position 0 is a prefix test, so this counts names beginning with ".out.txt".
    for (const auto& e : fs::directory_iterator(a))
        entries += e.path().filename().string().rfind(".out.txt", 0) == 0;
    EXPECT_EQ(entries, 0);

    EXPECT_TRUE(vfs->RemoveFile("out.txt", "GAME"));
    EXPECT_FALSE(fs::exists(a + "/out.txt"));
    EXPECT_FALSE(vfs->RemoveFile("out.txt", "GAME"));
}

TEST_F(VaultFileSystemTest, WholeFilesThroughByteBuffers)
{
    vfs->AddSearchPath(b.c_str(), "GAME");
    WriteFileText(b + "/big.bin", std::string(100000, 'q') + "end");

    CUtlByteBuffer buf;
    buf.PutString("pre");  // binary: the text and its NUL
    ASSERT_TRUE(vfs->ReadFileToBuffer("big.bin", "GAME", buf));
    // Reading appends at the put position: "pre" and its NUL take 4 bytes, then come the file's
    // 100000 + 3.
    EXPECT_EQ(buf.TellPut(), 4 + 100003);
    // The string is built from a bare pointer to the last three bytes, so this also needs a NUL
    // directly after the contents, one that TellPut does not count.
    EXPECT_EQ(std::string(static_cast<const char*>(buf.Base()) + buf.TellPut() - 3), "end");

    unsigned char head[8];
    CUtlByteBuffer part;
    part.SetExternalBuffer(head, sizeof(head), 0);
    // Reads at most 5 bytes from offset 99998. The file is 100003 long, so that is the last two
    // q's and "end", which fits the 8 bytes.
    ASSERT_TRUE(vfs->ReadFileToBuffer("big.bin", "GAME", part, 5, 99998));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 5), "qqend");
    EXPECT_FALSE(vfs->ReadFileToBuffer("none.bin", "GAME", part));

    unsigned char tiny[4];
    CUtlByteBuffer full;
    full.SetExternalBuffer(tiny, sizeof(tiny), 0);
    EXPECT_FALSE(vfs->ReadFileToBuffer("big.bin", "GAME", full));  // does not fit

    EXPECT_TRUE(vfs->WriteFileFromBuffer("copy.bin", "GAME", buf));
    // The whole buffer is written, including the "pre" and NUL put in before the read: 100007
    // bytes.
    EXPECT_EQ(ReadFileText(b + "/copy.bin").size(), size_t(buf.TellPut()));
}

TEST_F(VaultFileSystemTest, ModulesLoadFromTheSearchPaths)
{
    // The test module is looked for beside the running test program, wherever that was started
    // from.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    if (!fs::exists(bin / "sp_testmodule.so"))
        GTEST_SKIP() << "test module not built";
    // No search path has been added yet, so the load must fail. Later the same ".dll" name has to
    // find the ".so" file checked for above.
    EXPECT_EQ(vfs->LoadModule("sp_testmodule.dll", "EXECUTABLE_PATH"), nullptr);
    vfs->AddSearchPath(bin.c_str(), "EXECUTABLE_PATH");
    CSysModule* module = vfs->LoadModule("sp_testmodule.dll", "EXECUTABLE_PATH");
    ASSERT_NE(module, nullptr);
    vfs->UnloadModule(module);
}

// Saves -------------------------------------------------------------------------------------------

namespace
{

// Writes text to name through a temporary file, as a save does.
bool Save(IVaultFileSystem* pFileSystem, const std::string& name, const std::string& text)
{
    FileHandle_t h = pFileSystem->Open(name.c_str(), "wb");
    if (!h)
        return false;
    // The result is kept and Close is called regardless, because Close also releases the handle.
    // Putting bWritten first in the return would skip Close after a short write.
    const bool bWritten = pFileSystem->Write(text.data(), int(text.size()), h) == int(text.size());
    return pFileSystem->Close(h) && bWritten;
}

// Entries of a directory whose name starts with a dot: temporaries left behind.
int HiddenEntries(const std::string& dir)
{
    int n = 0;
    // The iterator leaves out "." and "..", so only real entries are counted.
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string()[0] == '.';
    return n;
}

// A lower file-size limit for as long as it lives; the signal it would raise is ignored meanwhile.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t nBytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Old);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // the file system can report.
        m_OldHandler = signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; an ordinary process that lowered the hard limit could
        // not raise it again.
        struct rlimit limit = {nBytes, m_Old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit()
    {
        // The limit goes back first, so the signal is still ignored for as long as the low limit
        // holds.
        setrlimit(RLIMIT_FSIZE, &m_Old);
        signal(SIGXFSZ, m_OldHandler);
    }

private:
    struct rlimit m_Old;
    sighandler_t m_OldHandler;
};

}  // namespace

TEST_F(VaultFileSystemTest, SavesThroughLinksReplaceTheirTargets)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points at
        std::string saved;                                        // the name the save is given
        std::string target;                                       // the file that must get the text
    };
    // A relative link is resolved from the directory it lies in, not the current one: a/one leads
    // to a/two, whose "../b/file.txt" means b/file.txt. In the dangling row the target does not
    // exist yet and the save must create it.
    const Case cases[] = {
        {"beside", {{a + "/link.txt", "file.txt"}}, a + "/link.txt", a + "/file.txt"},
        {"another directory", {{b + "/link.txt", "../a/only_a.txt"}}, b + "/link.txt", a + "/only_a.txt"},
        {"absolute", {{b + "/abs.txt", a + "/file.txt"}}, b + "/abs.txt", a + "/file.txt"},
        {"chain", {{a + "/one", "two"}, {a + "/two", "../b/file.txt"}}, a + "/one", b + "/file.txt"},
        {"dangling", {{a + "/new_link", "new_target.txt"}}, a + "/new_link", a + "/new_target.txt"},
    };
    for (const Case& c : cases)
    {
        for (const auto& [link, to] : c.links)
        {
            // This removes the link itself, never what it points at, and does nothing if the name
            // is absent.
            fs::remove(link);
            fs::create_symlink(to, link);
        }
        // Each row saves its own description as the text, so a file shared by two rows cannot pass
        // with the contents left by the earlier one.
        ASSERT_TRUE(Save(vfs.get(), c.saved, c.what)) << c.what;
        EXPECT_EQ(ReadFileText(c.target), c.what) << c.what;
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(link.first)) << c.what;
        EXPECT_EQ(HiddenEntries(a) + HiddenEntries(b), 0) << c.what;
    }

    // The link points at itself, so following it never reaches a file; the save has to give up and
    // return false.
    fs::create_symlink("loop", a + "/loop");
    EXPECT_FALSE(Save(vfs.get(), a + "/loop", "x"));
}

TEST_F(VaultFileSystemTest, SavesKeepOwnerGroupAndMode)
{
    const std::string path = a + "/kept.txt";
    WriteFileText(path, "old");
    // Giving a file away needs the superuser; anyone else checks the mode alone.
    const bool bRoot = geteuid() == 0;
    // For the superuser the owner is set to a different id, because a new file would belong to id
    // 0 anyway and prove nothing.
    const uid_t owner = bRoot ? 65534 : geteuid();
    const gid_t group = bRoot ? 65534 : getegid();
    if (bRoot)
    {
        ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    }
    // Set after chown, which may clear the set-group-ID bit (02000) included in this mode.
    ASSERT_EQ(chmod(path.c_str(), 02640), 0);

    ASSERT_TRUE(Save(vfs.get(), path, "new"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    // A new file takes the old one's place, so its mode has to be carried over. The mask keeps the
    // set-ID and sticky bits in the comparison along with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(ReadFileText(path), "new");
}

TEST_F(VaultFileSystemTest, SavesOfNamesAtTheLengthLimit)
{
    // Since 251 + 4 already reaches the limit, a temporary name made by adding to the full target
    // name would be too long to create.
    const std::string path = a + "/" + std::string(251, 'n') + ".txt";  // 255 bytes, the most a name may have
    ASSERT_TRUE(Save(vfs.get(), path, "first"));
    // The first save creates the file and the second replaces it; both need a temporary name that
    // fits.
    ASSERT_TRUE(Save(vfs.get(), path, "second"));
    EXPECT_EQ(ReadFileText(path), "second");
}

// Opening a pipe waits for its other end: each attempt runs aside, and a stuck one is released.
TEST_F(VaultFileSystemTest, NonRegularFilesAreRefused)
{
    const std::string pipe = a + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    vfs->AddSearchPath(a.c_str(), "GAME");
    struct Case
    {
        std::string name;
        const char* mode;
        const char* pathId;
        std::string message;
    };
    // Messages give the full path even when the row asks for "pipe" through GAME. Appending is
    // refused with the same text as writing.
    const Case cases[] = {
        {pipe, "rb", nullptr, "FileSystem: Unable to read " + pipe + ": it is not a regular file\n"},
        {"pipe", "rb", "GAME", "FileSystem: Unable to read " + pipe + ": it is not a regular file\n"},
        {pipe, "wb", nullptr, "FileSystem: Unable to write " + pipe + ": it is not a regular file\n"},
        {pipe, "ab", nullptr, "FileSystem: Unable to write " + pipe + ": it is not a regular file\n"},
        {"/dev/null", "wb", nullptr, "FileSystem: Unable to write /dev/null: it is not a regular file\n"},
        {"/dev/null", "rb", nullptr, "FileSystem: Unable to read /dev/null: it is not a regular file\n"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row, so the comparison sees only that row's warning.
        CLogCapture log;
        // The lambda refers to c and vfs by reference; that holds because get() below waits for it
        // before the row ends.
        auto opened = std::async(std::launch::async, [&] { return vfs->Open(c.name.c_str(), c.mode, c.pathId); });
        if (opened.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
        {
            // Opening the pipe for both reading and writing does not wait, and it supplies the
            // missing end to the stuck thread. Without it, get() would block forever.
            close(open(pipe.c_str(), O_RDWR | O_NONBLOCK));
            ADD_FAILURE() << c.name << " " << c.mode << " waited for the other end";
        }
        FileHandle_t h = opened.get();
        EXPECT_EQ(h, nullptr) << c.name << " " << c.mode;
        // An unexpected handle is closed with false, so the failing test does not also replace the
        // pipe or device.
        if (h)
            vfs->Close(h, false);
        EXPECT_EQ(log.Warnings(), c.message) << c.name << " " << c.mode;
    }
    CUtlByteBuffer buf;
    EXPECT_FALSE(vfs->ReadFileToBuffer("pipe", "GAME", buf));
}

TEST_F(VaultFileSystemTest, FailedSavesNameWhatFailedAndWhy)
{
    const std::string readOnly = a + "/read_only.txt";
    WriteFileText(readOnly, "old");
    chmod(readOnly.c_str(), 0444);
    // 300 bytes is over the 255 a name may have.
    const std::string tooLong = a + "/" + std::string(300, 'n');
    const std::string big = a + "/big.bin";
    struct Case
    {
        std::string name;
        std::string text;
        std::string message;
    };
    // Each row fails at a different point: no directory for the temporary file, a name too long, a
    // read-only target, a directory as target, and 10000 bytes against a limit of 4096.
    const Case cases[] = {
        {root + "/none/x.txt", "x", "FileSystem: Unable to create a temporary file in " + root + "/none/: " + strerror(ENOENT)},
        {tooLong, "x", "FileSystem: Unable to write " + tooLong + ": " + strerror(ENAMETOOLONG)},
        {readOnly, "new", "FileSystem: Unable to overwrite " + readOnly + ": the file is read-only"},
        {a, "x", "FileSystem: Unable to write " + a + ": " + strerror(EISDIR)},
        {big, std::string(10000, 'b'), "FileSystem: Unable to write " + big + ": " + strerror(EFBIG)},
    };
    for (const Case& c : cases)
    {
        CLogCapture log;
        {
            // The inner block ends the limit before the log is compared, so test output written to
            // a file is not cut by it.
            CFileSizeLimit limit(4096);
            EXPECT_FALSE(Save(vfs.get(), c.name, c.text)) << c.name;
        }
        EXPECT_EQ(log.Warnings(), c.message + "\n") << c.name;
    }
    // After all the failures the old text is intact, the oversized file was never put in place,
    // and no temporary is left in a.
    EXPECT_EQ(ReadFileText(readOnly), "old");
    EXPECT_FALSE(fs::exists(big));
    EXPECT_EQ(HiddenEntries(a), 0);
}

