// The process exit codes, named once for every layer. A program's Main answers whether it wrote
// its output; a failed start-up stage answers APP_EXIT_STARTUP_FAILED, which the system reports as
// 255, the status Error() ends the process with as well.
#pragma once

enum AppExitCode_t
{
    APP_EXIT_NOTHING_WRITTEN = 0,  // help printed, input unreadable, or the save failed
    APP_EXIT_WRITTEN = 1,          // the output file was saved
    APP_EXIT_STARTUP_FAILED = -1,  // a start-up stage of a group failed
};

// What a group's start-up stages answer when every stage succeeded.
inline constexpr int APP_STARTUP_OK = 1;

// Error() ends the process with this status: -1 as the system reports it, never 0 or 1.
inline constexpr int kFatalExitCode = 255;
