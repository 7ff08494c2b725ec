#include "appframework/logginglisteners.h"

#include <gtest/gtest.h>

#include <exception>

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
