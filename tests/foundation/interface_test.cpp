/*
 * Checks how modules are found, opened and asked for their interfaces. Path tests replace the
 * loader's open function with one that records each attempt and opens nothing, so the order of
 * candidates can be compared without real files. Other tests load small project modules and call a
 * service through the module's factory. The command line, base directory and open function are
 * process-wide, so each test that changes them puts them back, by a scoped object or by hand.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/interface.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"
#include "platform/corert/threadtools.h"
#include "tests/foundation/testmodules/testservice.h"
#include "tests/logcapture.h"

namespace
{
// Sets the process command line for one test and puts the old one back.
class CScopedCommandLine
{
public:
    explicit CScopedCommandLine(const char* pLine) : m_Old(CommandLine_Corert()->GetCmdLine())
    {
        CommandLine_Corert()->CreateCmdLine(pLine);
    }
    ~CScopedCommandLine() { CommandLine_Corert()->CreateCmdLine(m_Old.c_str()); }

private:
    // A copy of the text and not the pointer, since CreateCmdLine replaces the current line before
    // the old one is needed again.
    std::string m_Old;
};

// At file level because the open hook is a plain function pointer and has nowhere to carry a
// context.
std::vector<std::string> g_Attempts;

// Returning null tells the loader that this candidate failed, so it goes on to the next one and
// the complete list is collected.
void* RecordOpen(const char* pPath)
{
    g_Attempts.emplace_back(pPath);
    return nullptr;
}

// Records every file the loader tries, none of which opens.
class CRecordedOpens
{
public:
    // Clears the list first, so attempts from an earlier case do not count in this one.
    explicit CRecordedOpens(const char* pBaseDir)
    {
        g_Attempts.clear();
        Module_SetOpenFunc(RecordOpen);
        Module_SetBaseDirectory(pBaseDir);
    }
    // Null for both settings ends the override, so later tests load real modules again.
    ~CRecordedOpens()
    {
        Module_SetOpenFunc(nullptr);
        Module_SetBaseDirectory(nullptr);
    }
};
}  // namespace

TEST(CreateInterface, ProgramRegistersNothing)
{
    for (const char* pName : {"KFileSystem018", "", TEST_SERVICE_VERSION})
    {
        // Starts at a value the call has to overwrite, which shows that the result code is written
        // on failure too.
        int code = -5;
        EXPECT_EQ(CreateInterface(pName, &code), nullptr) << pName;
        EXPECT_EQ(code, IFACE_FAILED) << pName;
    }
    // The result code is optional, so a null pointer for it must be accepted.
    EXPECT_EQ(CreateInterface("KFileSystem018", nullptr), nullptr);
}

TEST(ModuleLoad, CandidatePathsStayBesideTheExecutable)
{
    struct Case
    {
        const char* pBaseDir;
        const char* pName;
        const char* pCommandLine;
        std::vector<std::string> expected;
    };
    // The name loses its extension, backslashes become slashes, and bin below the base is tried
    // before the base itself. A base that ends in bin, or a name that starts with it, gives one
    // directory. With -ds the _ds name goes first in each directory, and -xlsp takes its place
    // when both are given. For mod.tar.dll the variant cuts at the first dot, giving mod_ds.so,
    // while the plain name changes just the last extension.
    const Case cases[] = {
        {"/opt/game", "revctl.dll", "", {"/opt/game/bin/revctl.so", "/opt/game/revctl.so"}},
        {"/opt/game/", "revctl", "", {"/opt/game/bin/revctl.so", "/opt/game/revctl.so"}},
        {"/opt/game/bin", "revctl.dll", "", {"/opt/game/bin/revctl.so"}},
        {"/opt/game/bin/", "revctl.dll", "", {"/opt/game/bin/revctl.so"}},
        {"/opt/game", "bin/tools/x.dll", "", {"/opt/game/bin/tools/x.so"}},
        {"/opt/game", "sub\\mod.dll", "", {"/opt/game/bin/sub/mod.so", "/opt/game/sub/mod.so"}},
        {"/opt/game/bin", "revctl.dll", "prog -ds", {"/opt/game/bin/revctl_ds.so", "/opt/game/bin/revctl.so"}},
        {"/opt/game/bin", "revctl.dll", "prog -ds -xlsp", {"/opt/game/bin/revctl_xlsp.so", "/opt/game/bin/revctl.so"}},
        {"/opt/game",
         "revctl.dll",
         "prog -ds",
         {"/opt/game/bin/revctl_ds.so", "/opt/game/bin/revctl.so", "/opt/game/revctl_ds.so", "/opt/game/revctl.so"}},
        // A dot in a directory name is not the module's extension.
        {"/opt/game", "/abs/dir.v2/mod.dll", "prog -ds", {"/abs/dir.v2/mod_ds.so", "/abs/dir.v2/mod.so"}},
        {"/opt/game", "/abs/mod", "", {"/abs/mod.so"}},
        {"/opt/game", "/abs/mod.tar.dll", "prog -ds", {"/abs/mod_ds.so", "/abs/mod.tar.so"}},
    };
    for (const Case& c : cases)
    {
        // Set for one case at a time, because the switches decide which variant names are tried.
        CScopedCommandLine cmd(c.pCommandLine);
        CRecordedOpens opens(c.pBaseDir);
        EXPECT_EQ(Module_Load(c.pName), nullptr);
        EXPECT_EQ(g_Attempts, c.expected) << c.pBaseDir << " + " << c.pName << " " << c.pCommandLine;
    }
}

TEST(ModuleLoad, TooLongPathIsRefusedNotCut)
{
    CRecordedOpens opens("/opt/game/bin");
    // Longer than the loader's path room. A cut path could name some other file, so the load must
    // fail before the open function is called.
    std::string name(5000, 'm');
    EXPECT_EQ(Module_Load(name.c_str()), nullptr);
    EXPECT_TRUE(g_Attempts.empty());
}

TEST(ModuleLoad, NeverHandsTheDynamicLoaderABareName)
{
    // A name the system search path would resolve.
    void* hSystem = dlopen("libanl.so", RTLD_NOW | RTLD_LOCAL);
    // The check needs a library that the system search would really find; otherwise a null result
    // below would prove nothing.
    if (!hSystem)
        GTEST_SKIP() << "no system library to plant";
    dlclose(hSystem);
    // The dynamic loader searches the system directories for a name without a slash. Both calls
    // therefore have to refuse it or turn it into a path that does not reach the system library.
    EXPECT_EQ(Module_LoadFile("libanl"), nullptr);
    EXPECT_EQ(Module_LoadWithVariant("libanl.dll"), nullptr);
}

TEST(ModuleLoad, LoadsAProjectModuleAndItsFactory)
{
    std::vector<std::string> notified;
    static std::vector<std::string>* s_pNotified;
    // The callback must not capture, so it reaches the local list through a static pointer. The
    // pointer is assigned separately because a static initializer would run just once, leaving a
    // stale address if the test is repeated.
    s_pNotified = &notified;
    Plat_SetLoadedLibraryNotifyFunc([](const char* pName) { s_pNotified->emplace_back(pName); });

    ModuleHandle_t hModule = Module_Load("sp_testmodule.dll");
    // Removed before the checks, since an ASSERT may leave the test early and the list is a local.
    Plat_SetLoadedLibraryNotifyFunc(nullptr);
    ASSERT_NE(hModule, nullptr);
    ASSERT_EQ(notified.size(), 1u);
    // The name reported is the absolute path of the file that opened, with .so in place of the
    // requested .dll.
    EXPECT_EQ(notified[0].substr(notified[0].rfind('/')), "/sp_testmodule.so");
    EXPECT_EQ(notified[0][0], '/');

    CreateInterfaceFn factory = Module_GetFactory(hModule);
    ASSERT_NE(factory, nullptr);
    int code = -5;
    auto* pService = static_cast<ITestService*>(factory(TEST_SERVICE_VERSION, &code));
    ASSERT_NE(pService, nullptr);
    EXPECT_EQ(code, IFACE_OK);
    // The first call through the returned pointer shows that the factory gave a working object and
    // not merely a non-null address.
    EXPECT_EQ(pService->Answer(), 42);
    // Names match exactly.
    EXPECT_EQ(factory("sptestservice001", &code), nullptr);
    EXPECT_EQ(code, IFACE_FAILED);
    // The module's registry is its own: the program's stays empty.
    EXPECT_EQ(CreateInterface(TEST_SERVICE_VERSION, nullptr), nullptr);
    // Comes after the last use of the service and the factory, since their code lives in the
    // module.
    Module_Unload(hModule);

    EXPECT_EQ(Module_Load("sp_no_such_module"), nullptr);
    EXPECT_EQ(Module_GetFactory(nullptr), nullptr);
    // Null is accepted, so callers may unload the result of a failed load.
    Module_Unload(nullptr);
}

TEST(ModuleLoad, ThreadedLoadWaitsAndLetsThePlatformWork)
{
    // Atomic because the open function runs on a different thread from the one that checks the
    // values.
    static std::atomic<int> s_nCallbacks;
    static std::atomic<uint64_t> s_nLoaderThread;
    s_nCallbacks = 0;
    // Installing this function is what turns on the threaded load; it is called while the caller
    // waits.
    SetThreadedLoadLibraryFunc([]() -> int {
        ++s_nCallbacks;
        return 1;
    });
    static int s_Sentinel;
    // The 30 ms sleep keeps the load pending long enough for the waiting side to call back at
    // least once. The sentinel's address stands for a handle, so it is compared but not passed to
    // Module_Unload.
    Module_SetOpenFunc([](const char* pPath) -> void* {
        s_nLoaderThread = ThreadGetCurrentId();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return std::string(pPath) == "/x/slow.so" ? &s_Sentinel : nullptr;
    });
    ModuleHandle_t hModule = Module_LoadFile("/x/slow.dll");
    // Both hooks are removed before the checks, so a failure here does not affect the tests that
    // follow.
    Module_SetOpenFunc(nullptr);
    SetThreadedLoadLibraryFunc(nullptr);

    EXPECT_EQ(static_cast<void*>(hModule), &s_Sentinel);
    EXPECT_GT(s_nCallbacks.load(), 0);
    EXPECT_NE(s_nLoaderThread.load(), ThreadGetCurrentId());
}

namespace
{
// The debug-module marker among the process's open descriptors.
int CountDebugMarkers()
{
    // A memfd appears under /proc/self/fd as "/memfd:", its name and " (deleted)". The name ends
    // in the process id as eight upper-case hex digits, so id 4660 gives 00001234, and markers of
    // other processes do not match.
    char expected[80];
    snprintf(expected, sizeof(expected), "/memfd:TARNO-MODULE-DEBUG-%08X (deleted)", static_cast<unsigned>(getpid()));
    int nFound = 0;
    for (int fd = 0; fd < 1024; ++fd)
    {
        char link[32], target[256];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        // One byte is held back because readlink does not write a terminator; it is added below.
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        // Numbers with no open descriptor give an error and are passed over.
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (strcmp(target, expected) == 0)
        {
            struct stat st;
            EXPECT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(st.st_size, 1024);
            ++nFound;
        }
    }
    return nFound;
}
}  // namespace

TEST(ModuleLoad, DebugBuildLoadsWhenAllowed)
{
    CScopedCommandLine cmd("prog -allowdebug");
    CLogCapture log;
    SetDeveloperLevel(1);
    ModuleHandle_t hModule = Module_Load("sp_debugmodule.dll");
    // The second load of the same module must warn again but must not add a second marker.
    ModuleHandle_t hAgain = Module_Load("sp_debugmodule.dll");
    SetDeveloperLevel(0);
    ASSERT_NE(hModule, nullptr);
    // Two loads, two messages. The marker count below stays at one.
    EXPECT_EQ(log.Warnings(), "Module sp_debugmodule.dll is a debug build\nModule sp_debugmodule.dll is a debug build\n");
    EXPECT_EQ(CountDebugMarkers(), 1);
    auto* pService = static_cast<ITestService*>(Module_GetFactory(hModule)(TEST_SERVICE_VERSION, nullptr));
    ASSERT_NE(pService, nullptr);
    // The debug module answers 7 where the ordinary test module answers 42, so this also shows
    // which file was loaded.
    EXPECT_EQ(pService->Answer(), 7);
    // Each successful load is matched by one unload.
    Module_Unload(hAgain);
    Module_Unload(hModule);
}

TEST(ModuleLoadDeathTest, DebugBuildIsFatalUnlessAllowed)
{
    CScopedCommandLine cmd("prog");
    // The fatal error ends the process, so the load runs in a child and the parent checks the exit
    // code.
    EXPECT_EXIT(Module_Load("sp_debugmodule.dll"), ::testing::ExitedWithCode(kFatalExitCode), "");
}
