#include "appframework/logginglisteners.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <thread>

// 1 would tell the caller the output was written; a crash must read as a failure.
TEST(CrashHandler, EndsWithTheFatalStatus)
{
    EXPECT_EXIT(AppCrashHandler(APP_CRASH_PURE_CALL), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(AppCrashHandler(APP_CRASH_INVALID_PARAMETER), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            InstallAppCrashHandlers();
            std::terminate();
        },
        ::testing::ExitedWithCode(255), "");
}

// Memory running out where nothing catches it ends in the crash handler, which still names what
// the program was working on, last.
TEST(CrashHandler, NamesTheFatalErrorContextLast)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            InstallAppCrashHandlers();
            SetFatalErrorContext("Error! Stopped while converting file: /models/big.fbx");
            std::thread([] { throw std::bad_alloc(); }).join();
        },
        ::testing::ExitedWithCode(255), "^Error! Stopped while converting file: /models/big\\.fbx\n$");
}

TEST(SimpleLoggingListener, QuietPrintsNothing)
{
    CSimpleLoggingListener quiet(true, true);
    CSimpleLoggingListener loud;
    const LoggingContext_t context{LS_MESSAGE, {255, 255, 255, 255}};
    ::testing::internal::CaptureStdout();
    quiet.Log(&context, "hidden\n");
    loud.Log(&context, "shown %s\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shown %s\n");
}
