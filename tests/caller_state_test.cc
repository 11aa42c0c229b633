// What crosses the seven calls' boundary of the caller's state: never a changed errno or
// cancellation state, and a cancellation of the calling thread that waits for the call's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using CallerState = TemporaryLog;

using Messages = std::vector<std::string>;

// Each call runs on a thread whose cancellation is enabled, then disabled: it must come out
// as it was, or the host's thread can no longer be cancelled, or can be where it made sure
// it could not.
TEST_F(CallerState, EveryCallLeavesErrnoAndTheCancellationStateAsItFoundThem) {
    for (const char* cancellation : {"enabled", "disabled"}) {
        SCOPED_TRACE(cancellation);
        std::filesystem::remove(log);
        // Nobody listens on the debug channel (its connect fails), the disk is full
        // (/dev/full), the folder is missing, and the opener is not on PATH: each would
        // leave an errno.
        const HostRun run = runHost({{"check-caller-state", cancellation},
                                     {"log", "info", "before init"},
                                     {"init", dir.path("missing/log.html")},
                                     {"log", "warn", "unopened"},
                                     {"init", "/dev/full"},
                                     {"log", "error", "full disk"},
                                     {"deinit"},
                                     {"init", log},
                                     {"log-s", "message", "%s", "written"},
                                     {"show"},
                                     {"deinit"},
                                     {"deinit"},
                                     {"init-null"},
                                     {"log-null", "info"}},
                                    {.environment = {"PATH=" + dir.path("no-bin")}});
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(messagesIn(log), Messages{"written"});
    }
}

// The thread is cancelled from inside the record's write (the host's own write() does it,
// at a cancellation point, as a write is one): the cancellation must wait for the call's
// end, and then come to pass.
// A thread cancelled inside a call, deferred or asynchronous, ends once the call has
// returned, never inside it: its record is whole, and the host goes on.
TEST_F(CallerState, CancellingALoggingThreadLeavesTheHostAndTheLogSound) {
    for (const char* start : {"log-on-a-thread", "log-on-an-asynchronously-cancelled-thread"}) {
        SCOPED_TRACE(start);
        std::filesystem::remove(log);
        ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                        {"inject-write-faults", "cancel-next", log},
                                        {start, "cancelled inside"},
                                        {"join-logging-thread"},
                                        {"log", "info", "after"}},
                                       // AddressSanitizer's own alternate signal stack is torn
                                       // down on stack that the cancellation's unwinding left
                                       // poisoned, and reports that as an overflow of its own.
                                       {.environment = {"ASAN_OPTIONS=detect_leaks=1:abort_on_"
                                                        "error=1:use_sigaltstack=0"},
                                        .timeoutSeconds = 20})));
        EXPECT_EQ(messagesIn(log),
                  (std::vector<std::string>{"[INFO] cancelled inside", "[INFO] after"}));
    }
}

}  // namespace
}  // namespace daridav::test
