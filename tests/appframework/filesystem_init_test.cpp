/*
 * Tests the start-up code that locates a game directory, loads its gameinfo.txt and turns it into
 * an ordered list of search paths. A test usually builds a small tree in the scratch directory,
 * sets the command line, KProject or the executable path override, calls one setup function, and
 * checks its return code together with the output buffer, the captured warnings or the calls kept
 * by CRecordingFileSystem. Those inputs belong to the whole process, so they must be set before
 * the call under test, and the FileSystemInitTest fixture resets them around each test.
 */
#include "appframework/filesystem_init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appframework/logginglisteners.h"
#include "foundation/keyvalues.h"
#include "platform/corert/commandline.h"
#include "tests/appframework/recordingfilesystem.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"

namespace
{
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// SP_FIXTURES_DIR has to be defined by the build as a string literal. The trees below it are only
// named as input by the tests; files that tests write go under m_Root instead.
const std::string kFixtures = std::string(SP_FIXTURES_DIR) + "/searchpaths";

// Replaces the global command line. The vector is taken by value because argv needs writable
// characters and a program name in front: {"-game", "game"} becomes three arguments, "test",
// "-game" and "game".
void SetCommandLine(std::vector<std::string> args)
{
    // This must come before the pointers are collected, since inserting moves the strings that
    // argv points into.
    args.insert(args.begin(), "test");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    CommandLine_Corert()->CreateCmdLine(static_cast<int>(argv.size()), argv.data());
}

// A group with nothing to run, for its search-path set-up.
class CSetupOnlyGroup final : public CNimboAppSystemGroup
{
public:
    using CNimboAppSystemGroup::CNimboAppSystemGroup;
    bool Create() override { return true; }
    bool PreInit() override { return true; }
    int Main() override { return 0; }
    void PostShutdown() override {}
    void Destroy() override {}
};

// The smallest content the loader accepts here: a FileSystem block with a SearchPaths block inside
// it. GameInfoFileMissingOrInvalid leaves out one or the other and expects a format error.
const char* const kValidGameInfo = "GameInfo { FileSystem { SearchPaths { game |gameinfo_path|. } } }";

// Every test starts with setup errors returned, no options, no KProject and a scratch directory
// as the current directory; all of it is put back afterwards.
class FileSystemInitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // In the fatal mode a setup error exits the process, so a test that expects an error code
        // would end the whole run.
        SetFileSystemSetupMode(FS_ERRORMODE_RETURN);
        SetCommandLine({});
        // The value is copied into a std::string before the variable is removed, because the
        // pointer from getenv need not survive unsetenv. The flag tells an unset variable from an
        // empty one when TearDown puts it back.
        if (const char* pProject = getenv("KProject"))
            m_SavedProject = pProject, m_bHadProject = true;
        unsetenv("KProject");
        m_OldCwd = fs::current_path();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/sp_fsinit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Links are resolved because the current directory is reported without them. If /tmp were
        // itself a link, results found from the current directory would not match strings built
        // from m_Root.
        m_Root = fs::canonical(tmpl);
        fs::current_path(m_Root);
    }
    void TearDown() override
    {
        // The process leaves the scratch directory before it is deleted, so that the next test
        // starts from a directory that exists.
        fs::current_path(m_OldCwd);
        fs::remove_all(m_Root);
        SetCommandLine({});
        FileSystem_SetExecutablePathOverride(nullptr);
        SetFileSystemSetupMode(FS_ERRORMODE_FATAL);
        if (m_bHadProject)
            setenv("KProject", m_SavedProject.c_str(), 1);
        else
            unsetenv("KProject");
    }

    // Runs the directory search and returns its code, with the resulting directory in out. The
    // buffer is filled with "untouched" beforehand, so a caller can see that a failed search wrote
    // nothing to it.
    int Locate(std::string& out, const char* pDirectoryName = nullptr, bool bOnlyUse = false)
    {
        CFileSystemSetupInfo info;
        info.m_pDirectoryName = pDirectoryName;
        info.m_bOnlyUseDirectoryName = bOnlyUse;
        char dir[kMaxAppPath] = "untouched";
        const int nResult = LocateGameInfoDirectory(&info, dir, sizeof(dir));
        out = dir;
        return nResult;
    }

    // A directory found by walking up comes back with a trailing slash, while one named outright
    // comes back as it was given. Tests use this to say which of the two they expect.
    static std::string WithSlash(const fs::path& p) { return p.string() + "/"; }

    fs::path m_Root;
    fs::path m_OldCwd;
    std::string m_SavedProject;
    bool m_bHadProject = false;
    // GoogleTest builds a new fixture object for each test, so the log starts empty there; loops
    // over cases call Clear() so that one case cannot pass on the warning of another.
    CLogCapture m_Capture;
};
}  // namespace

TEST(ExecutableDir, BinDirectoryIsKeptOtherwiseBinIsAppended)
{
    struct Case
    {
        const char* exe;
        const char* dir;
    };
    // The file name is dropped, and "/bin" is added unless the last directory is already called
    // bin in either case. "/opt/robin" merely ends in those letters, so it becomes
    // "/opt/robin/bin", and a bin further up, as in "/opt/bin/sub", does not count. Backslashes
    // come back as forward slashes.
    const Case cases[] = {
        {"/opt/tools/bin/scenepress", "/opt/tools/bin"},
        {"/opt/tools/BIN/scenepress", "/opt/tools/BIN"},
        {"/opt/tools/scenepress", "/opt/tools/bin"},
        {"/opt/robin/scenepress", "/opt/robin/bin"},
        {"/opt/bin/sub/scenepress", "/opt/bin/sub/bin"},
        {"C:\\tools\\bin\\scenepress", "C:/tools/bin"},
    };
    for (const Case& c : cases)
    {
        char out[kMaxAppPath];
        ASSERT_TRUE(FileSystem_ExecutableDirFromPath(c.exe, out, sizeof(out))) << c.exe;
        EXPECT_STREQ(out, c.dir) << c.exe;
    }
    // A bare program name has no directory part to return, so the call fails however large the
    // buffer is.
    char out[16];
    EXPECT_FALSE(FileSystem_ExecutableDirFromPath("scenepress", out, sizeof(out)));
    // A directory that fits but not with "/bin" appended is refused, not cut.
    EXPECT_FALSE(FileSystem_ExecutableDirFromPath("/abcdefghijk/x", out, sizeof(out)));
    // The limit is exact. "/abcdefghij" has 11 characters, and with "/bin" and the terminating
    // null it fills all 16 bytes; the name above is one letter longer and would need 17.
    EXPECT_TRUE(FileSystem_ExecutableDirFromPath("/abcdefghij/x", out, sizeof(out)));

    // The real executable of this test lives in the build tree's bin directory.
    char real[kMaxAppPath];
    ASSERT_TRUE(FileSystem_GetExecutableDir(real, sizeof(real)));
    EXPECT_EQ(fs::path(real), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(FileSystemInitTest, FileSystemModuleBesideTheExecutable)
{
    const fs::path exe = m_Root / "bin" / "program";
    FileSystem_SetExecutablePathOverride(exe.c_str());
    char path[kMaxAppPath];
    // Starts with the opposite of the value expected second, so both calls together show that the
    // flag is written each way.
    bool bContentService = true;
    // Nothing has been created under bin yet, so vaultcdn.so is the answer when vaultio.so is
    // absent, and it is returned without having to exist itself.
    ASSERT_EQ(FindFileSystemModule(path, sizeof(path), &bContentService), FS_OK);
    EXPECT_EQ(path, (m_Root / "bin" / "vaultcdn.so").string());
    EXPECT_TRUE(bContentService);

    // An empty file is enough, because the lookup goes by presence and does not load the module.
    // Once it exists, it is preferred and the content service flag turns false.
    WriteFileText(m_Root / "bin" / "vaultio.so", "");
    ASSERT_EQ(FindFileSystemModule(path, sizeof(path), &bContentService), FS_OK);
    EXPECT_EQ(path, (m_Root / "bin" / "vaultio.so").string());
    EXPECT_FALSE(bContentService);

    // Eight bytes cannot hold the module path, and this is reported as a bad parameter, not as a
    // shortened path.
    char small[8];
    EXPECT_EQ(FindFileSystemModule(small, sizeof(small), &bContentService), FS_INVALID_PARAMETERS);
}

TEST_F(FileSystemInitTest, GameParameterFindsTheDirectory)
{
    WriteFileText(m_Root / "game" / "gameinfo.txt", kValidGameInfo);
    WriteFileText(m_Root / "other" / "gameinfo.txt", kValidGameInfo);
    fs::create_directories(m_Root / "empty");

    struct Case
    {
        std::vector<std::string> args;
        int result;
        std::string dir;
    };
    // Relative names are resolved against the current directory, which is m_Root, and a trailing
    // slash in the option is kept in the result. When both options are present, -kproject decides.
    // The last case names a directory that exists but holds no gameinfo.txt, so the output buffer
    // must stay as it was.
    const Case cases[] = {
        {{"-game", "game"}, FS_OK, (m_Root / "game").string()},
        {{"-game", (m_Root / "game").string()}, FS_OK, (m_Root / "game").string()},
        {{"-game", "game/"}, FS_OK, WithSlash(m_Root / "game")},
        {{"-game", "game", "-kproject", "other"}, FS_OK, (m_Root / "other").string()},
        {{"-game", "empty"}, FS_MISSING_GAME_INFO_FILE, "untouched"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[1]);
        SetCommandLine(c.args);
        m_Capture.Clear();
        std::string dir;
        EXPECT_EQ(Locate(dir), c.result);
        EXPECT_EQ(dir, c.dir);
        if (c.result != FS_OK)
        {
            EXPECT_NE(m_Capture.Warnings().find("Unable to find gameinfo.txt. Solutions:\n\n"), std::string::npos);
        }
    }
}

TEST_F(FileSystemInitTest, ProjectVariableThenWalkingUp)
{
    WriteFileText(m_Root / "proj" / "gameinfo.txt", kValidGameInfo);
    fs::create_directories(m_Root / "proj" / "sub" / "deeper");

    std::string dir;
    setenv("KProject", (m_Root / "proj").c_str(), 1);
    EXPECT_EQ(Locate(dir), FS_OK);
    EXPECT_EQ(dir, (m_Root / "proj").string());
    // A variable that names the right directory is used silently; the fallback warning checked
    // further down appears only when it does not.
    EXPECT_EQ(m_Capture.Warnings(), "");

    // The variable is not walked up from; the search falls back to the current directory.
    setenv("KProject", (m_Root / "proj" / "sub").c_str(), 1);
    fs::current_path(m_Root / "proj" / "sub" / "deeper");
    EXPECT_EQ(Locate(dir), FS_OK);
    EXPECT_EQ(dir, WithSlash(m_Root / "proj"));
    // The walk goes from deeper through sub to proj, where the file is. The whole log can be
    // compared because the first search above logged nothing.
    EXPECT_EQ(m_Capture.Warnings(), "Warning: falling back to auto detection of kproject directory.\n");

    unsetenv("KProject");
    EXPECT_EQ(Locate(dir), FS_OK);
    EXPECT_EQ(dir, WithSlash(m_Root / "proj"));

    // A directory name given by the caller is where the walk starts.
    fs::current_path(m_Root);
    const std::string start = (m_Root / "proj" / "sub").string();
    EXPECT_EQ(Locate(dir, start.c_str()), FS_OK);
    EXPECT_EQ(dir, WithSlash(m_Root / "proj"));

    fs::current_path(m_Root);
    m_Capture.Clear();
    // The walk from m_Root passes through its parents up to the root, so this result relies on
    // none of them holding a gameinfo.txt.
    EXPECT_EQ(Locate(dir), FS_MISSING_GAME_INFO_FILE);
    EXPECT_NE(m_Capture.Warnings().find("Unable to find gameinfo.txt"), std::string::npos);
}

TEST_F(FileSystemInitTest, ContentPathIsRetriedUnderGame)
{
    WriteFileText(m_Root / "proj" / "game" / "mod" / "gameinfo.txt", kValidGameInfo);
    fs::create_directories(m_Root / "proj" / "content" / "mod" / "models");

    std::string dir;
    // Walking up from proj/content/mod/models finds nothing. With "/content/" replaced by "/game/"
    // the path becomes proj/game/mod/models, and walking up from there reaches proj/game/mod. The
    // models directory does not have to exist on the game side.
    fs::current_path(m_Root / "proj" / "content" / "mod" / "models");
    EXPECT_EQ(Locate(dir), FS_OK);
    EXPECT_EQ(dir, WithSlash(m_Root / "proj" / "game" / "mod"));

    // Only a whole "/content/" element is replaced.
    fs::create_directories(m_Root / "proj" / "mycontent" / "mod");
    fs::current_path(m_Root / "proj" / "mycontent" / "mod");
    EXPECT_EQ(Locate(dir), FS_MISSING_GAME_INFO_FILE);
}

TEST_F(FileSystemInitTest, OnlyTheGivenDirectory)
{
    WriteFileText(m_Root / "game" / "gameinfo.txt", kValidGameInfo);
    std::string dir;
    const std::string game = (m_Root / "game").string();
    EXPECT_EQ(Locate(dir, game.c_str(), true), FS_OK);
    EXPECT_EQ(dir, game);
    const std::string parent = m_Root.string();
    // The file sits one level down, in game, but only the named directory itself is examined.
    EXPECT_EQ(Locate(dir, parent.c_str(), true), FS_MISSING_GAME_INFO_FILE);
    EXPECT_NE(m_Capture.Warnings().find("Setup file 'gameinfo.txt' doesn't exist in subdirectory"), std::string::npos);
    // With no directory name there is nothing to examine, and this counts as a missing file.
    EXPECT_EQ(Locate(dir, nullptr, true), FS_MISSING_GAME_INFO_FILE);
}

TEST_F(FileSystemInitTest, GameInfoFileMissingOrInvalid)
{
    WriteFileText(m_Root / "bad" / "gameinfo.txt", "GameInfo { FileSystem { } }");
    WriteFileText(m_Root / "nofs" / "gameinfo.txt", "GameInfo { game x }");
    WriteFileText(m_Root / "good" / "gameinfo.txt", kValidGameInfo);
    // Neither has a size to read, and a pipe would block its reader.
    fs::create_directories(m_Root / "folder" / "gameinfo.txt");
    fs::create_directories(m_Root / "pipe");
    ASSERT_EQ(mkfifo((m_Root / "pipe" / "gameinfo.txt").c_str(), 0666), 0);
    // Opening a pipe for both reading and writing does not wait for another end on Linux. While
    // this descriptor is open the pipe has a writer, so a loader that tried to read it would wait
    // for data instead of seeing the end of the file. It therefore stays open until the loop is
    // done.
    const int pipeWriter = open((m_Root / "pipe" / "gameinfo.txt").c_str(), O_RDWR | O_NONBLOCK);
    struct Case
    {
        const char* dir;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"missing", FS_MISSING_GAME_INFO_FILE, "gameinfo.txt is missing.\n"},
        {"folder", FS_MISSING_GAME_INFO_FILE, "gameinfo.txt is not a regular file of a readable size\n"},
        {"pipe", FS_MISSING_GAME_INFO_FILE, "gameinfo.txt is not a regular file of a readable size\n"},
        {"bad", FS_INVALID_GAME_INFO_FILE, "gameinfo.txt is not a valid format.\n"},
        {"nofs", FS_INVALID_GAME_INFO_FILE, "gameinfo.txt is not a valid format.\n"},
        {"good", FS_OK, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dir);
        m_Capture.Clear();
        KeyValues* pFile = nullptr;
        KeyValues* pFileSystem = nullptr;
        KeyValues* pSearchPaths = nullptr;
        const std::string dir = (m_Root / c.dir).string();
        EXPECT_EQ(LoadGameInfoFile(dir.c_str(), &pFile, &pFileSystem, &pSearchPaths), c.result);
        if (c.message)
        {
            // A failed load hands nothing back, so there is nothing for the caller to destroy.
            EXPECT_EQ(pFile, nullptr);
            EXPECT_NE(m_Capture.Warnings().find(c.message), std::string::npos) << m_Capture.Warnings();
        }
        else
        {
            ASSERT_NE(pFile, nullptr);
            EXPECT_NE(pSearchPaths, nullptr);
            // On success the caller owns the loaded file and destroys it through its root pointer.
            pFile->Destroy();
        }
    }
    close(pipeWriter);
}

TEST_F(FileSystemInitTest, SearchPathOrder)
{
    const std::string game = kFixtures + "/game";
    const std::string sylva = kFixtures + "/sylva";
    struct Case
    {
        const char* name;
        const char* exe;
        std::vector<std::string> args;
        std::string dir;
        Calls calls;
    };
    // The lists are compared whole, so both order and absence count. The first game directory is
    // added as MOD, GAMEBIN and game; later game entries get no MOD. With -lv or -tempcontent, a
    // sibling directory with that suffix goes in before each game directory. From
    // /opt/PineCask/bin the engine entries are added twice, first under /opt/PineCask and then
    // under its parent /opt. The sylva directory gets neither GAMEBIN nor a _lv entry, even though
    // -lv is given.
    const Case cases[] = {
        {"plain", "/opt/tools/bin/scenepress", {}, game,
         {"add MOD " + game, "add GAMEBIN " + game + "/bin", "add game " + game,
          "add GAMEBIN /opt/tools/ashgrove/bin", "add game /opt/tools/ashgrove",
          "add platform /opt/tools/platform", "add mod /opt/shared",
          "request-only executable_path", "request-only gamebin", "request-only mod",
          "add DEFAULT_WRITE_PATH " + game}},
        {"low violence", "/opt/tools/bin/scenepress", {"-lv"}, game,
         {"add game " + game + "_lv", "add MOD " + game, "add GAMEBIN " + game + "/bin", "add game " + game,
          "add game /opt/tools/ashgrove_lv", "add GAMEBIN /opt/tools/ashgrove/bin", "add game /opt/tools/ashgrove",
          "add platform /opt/tools/platform", "add mod /opt/shared",
          "request-only executable_path", "request-only gamebin", "request-only mod",
          "add DEFAULT_WRITE_PATH " + game}},
        {"temp content", "/opt/tools/bin/scenepress", {"-tempcontent"}, game,
         {"add game " + game + "_tempcontent", "add MOD " + game, "add GAMEBIN " + game + "/bin",
          "add game " + game, "add game /opt/tools/ashgrove_tempcontent", "add GAMEBIN /opt/tools/ashgrove/bin",
          "add game /opt/tools/ashgrove", "add platform /opt/tools/platform", "add mod /opt/shared",
          "request-only executable_path", "request-only gamebin", "request-only mod",
          "add DEFAULT_WRITE_PATH " + game}},
        {"engine paths of a pinecask install", "/opt/PineCask/bin/scenepress", {}, game,
         {"add MOD " + game, "add GAMEBIN " + game + "/bin", "add game " + game,
          "add GAMEBIN /opt/PineCask/ashgrove/bin", "add game /opt/PineCask/ashgrove", "add GAMEBIN /opt/ashgrove/bin",
          "add game /opt/ashgrove", "add platform /opt/PineCask/platform", "add platform /opt/platform",
          "add mod /opt/shared", "request-only executable_path", "request-only gamebin", "request-only mod",
          "add DEFAULT_WRITE_PATH " + game}},
        {"sylva takes no extras", "/opt/tools/bin/scenepress", {"-lv"}, sylva,
         {"add MOD " + sylva, "add game " + sylva, "request-only executable_path", "request-only gamebin",
          "request-only mod", "add DEFAULT_WRITE_PATH " + sylva}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FileSystem_SetExecutablePathOverride(c.exe);
        SetCommandLine(c.args);
        // A new recorder for each case keeps the calls of earlier cases out of the comparison.
        CRecordingFileSystem fileSystem;
        CLoadSearchPathsInfo info;
        info.m_pDirectoryName = c.dir.c_str();
        info.m_pFileSystem = &fileSystem;
        EXPECT_EQ(FileSystem_LoadSearchPaths(&info), FS_OK);
        EXPECT_EQ(fileSystem.calls, c.calls);
        EXPECT_EQ(info.m_DefaultWritePath, c.dir);
    }

    // A location above the root cannot be a search path.
    CRecordingFileSystem fileSystem;
    CLoadSearchPathsInfo info;
    info.m_pFileSystem = &fileSystem;
    bool bFirst = true;
    // Starting at /opt, the first ".." reaches the root and the second has nowhere to go. This
    // exits even though SetUp asked for errors to be returned. EXPECT_EXIT runs the statement in a
    // child process, so it leaves nothing in this recorder.
    EXPECT_EXIT(FileSystem_AddLoadedSearchPath("../../..", &info, "game", &bFirst, false, "/opt", false),
                ::testing::ExitedWithCode(255), "");
    // Two steps up from /opt/tools land exactly on the root, which is still accepted.
    FileSystem_AddLoadedSearchPath("../..", &info, "platform", &bFirst, false, "/opt/tools", false);
    EXPECT_EQ(fileSystem.calls, Calls{"add platform /"});

    // The file system pointer is left unset here; a valid directory name alone is not enough to
    // load search paths.
    CLoadSearchPathsInfo noFileSystem;
    noFileSystem.m_pDirectoryName = game.c_str();
    EXPECT_EQ(FileSystem_LoadSearchPaths(&noFileSystem), FS_INVALID_PARAMETERS);
}

TEST_F(FileSystemInitTest, GroupSetupReadsTheGameDirectory)
{
    const std::string game = kFixtures + "/sylva";
    FileSystem_SetExecutablePathOverride("/opt/tools/bin/scenepress");
    SetCommandLine({"-game", game});
    CRecordingFileSystem fileSystem;
    CSetupOnlyGroup group(&fileSystem);

    ASSERT_TRUE(group.SetupSearchPaths(nullptr, false, true));
    // The old EXECUTABLE_PATH entry is removed before the new one is added, so repeated set-up
    // does not pile up entries. PLATFORM comes last and is built from the game directory with its
    // ".." left in place.
    EXPECT_EQ(fileSystem.calls,
              (Calls{"remove EXECUTABLE_PATH", "add EXECUTABLE_PATH /opt/tools/bin", "add MOD " + game,
                     "add game " + game, "request-only executable_path", "request-only gamebin", "request-only mod",
                     "add DEFAULT_WRITE_PATH " + game, "add PLATFORM " + game + "/../platform"}));
    EXPECT_STREQ(group.GetGameInfoPath(), game.c_str());
    // Set-up also exports the directory it found through KProject. TearDown restores the earlier
    // value.
    ASSERT_NE(getenv("KProject"), nullptr);
    EXPECT_EQ(std::string(getenv("KProject")), game);

    // KProject still names the sylva directory at this point, yet a -game directory without a
    // gameinfo.txt fails instead of falling back to it. The path of the failed group stays an
    // empty string.
    CSetupOnlyGroup missing(&fileSystem);
    SetCommandLine({"-game", m_Root.string()});
    EXPECT_FALSE(missing.SetupSearchPaths(nullptr, false, true));
    EXPECT_STREQ(missing.GetGameInfoPath(), "");
}

TEST_F(FileSystemInitTest, PathsTooLongFailInsteadOfBeingCut)
{
    // The directory part alone is longer than kMaxAppPath, so no module path built from it can
    // fit. Only failure is checked, not which code is returned.
    const std::string deep = "/" + std::string(kMaxAppPath, 'x') + "/bin/program";
    FileSystem_SetExecutablePathOverride(deep.c_str());
    char path[kMaxAppPath];
    bool bContentService = false;
    EXPECT_NE(FindFileSystemModule(path, sizeof(path), &bContentService), FS_OK);

    // The oversized override is dropped first, so that the second half fails because of the -game
    // value alone.
    FileSystem_SetExecutablePathOverride(nullptr);
    const std::string longGame = "/" + std::string(kMaxAppPath + 10, 'g');
    SetCommandLine({"-game", longGame});
    std::string dir;
    EXPECT_NE(Locate(dir), FS_OK);
}

TEST_F(FileSystemInitTest, SetupErrorsEndTheProcessInTheProgramsMode)
{
    SetFileSystemSetupMode(FS_ERRORMODE_FATAL);
    // The exit happens in a child process, so its message does not reach m_Capture and the log
    // checked below holds just the second report.
    EXPECT_EXIT(ReportSetupError(false, FS_INVALID_PARAMETERS, "setup failed: %d", 3), ::testing::ExitedWithCode(255),
                "");
    SetFileSystemSetupMode(FS_ERRORMODE_RETURN);
    // In the returning mode the code passed in is handed straight back, and the formatted message
    // is logged with a newline added.
    EXPECT_EQ(ReportSetupError(true, FS_UNABLE_TO_INIT, "setup failed: %d", 4), FS_UNABLE_TO_INIT);
    EXPECT_EQ(m_Capture.Warnings(), "setup failed: 4\n");
}

TEST_F(FileSystemInitTest, SavedVariablesAreRestoredOrRemoved)
{
    // One variable is set and the other is not, to cover both ways of restoring: putting the old
    // value back, and removing a variable that did not exist when it was saved.
    setenv("NimboAppId", "17", 1);
    unsetenv("NimboAppUser");
    {
        CContentServiceEnvironment environment;
        environment.SaveEnvironment();
        setenv("NimboAppId", "99", 1);
        setenv("NimboAppUser", "someone", 1);
        environment.RestoreEnvironment();
    }
    EXPECT_STREQ(getenv("NimboAppId"), "17");
    EXPECT_EQ(getenv("NimboAppUser"), nullptr);

    CContentServiceEnvironment kept;
    kept.SaveEnvironment();
    setenv("NimboAppId", "42", 1);
    // Restoring can be switched off for a single variable, even after saving; the 42 set in
    // between then survives.
    kept.m_AppId.SetRestoreOriginalValue(false);
    kept.RestoreEnvironment();
    EXPECT_STREQ(getenv("NimboAppId"), "42");
    // The fixture only looks after KProject, so this variable has to be removed here or it would
    // leak into later tests.
    unsetenv("NimboAppId");
}
