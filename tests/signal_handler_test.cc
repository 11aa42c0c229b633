// A host's signal handler that runs on a thread while that thread is inside a message call:
// the host's own write() sends the signal from inside the record's write, with log4cpp's
// lock held, every run. The handler logs, or it exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using SignalHandler = TemporaryLog;

TEST_F(SignalHandler, ARecordLoggedInsideAnotherCallIsWrittenRightAfterIt) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"on-signal-log", "USR1", "received SIGUSR1"},
                                    {"signal-inside-next-write", "USR1", log},
                                    {"log-on-a-thread", "the interrupted call"},
                                    {"join-logging-thread"},
                                    {"log", "info", "after"}},
                                   {.timeoutSeconds = 20})));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] the interrupted call", "[WARN] received SIGUSR1",
                                        "[INFO] after"}));
}

// Each interrupted call of a thread writes the record that its handler left, however many
// calls came before: the second as surely as the first, each with its own text (a shorter
// one keeps nothing of a longer one before it), and the thread's own after them.
TEST_F(SignalHandler, EveryInterruptedCallOfAThreadWritesItsHandlersRecord) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"on-signal-log", "USR1", "received SIGUSR1, the first"},
                                    {"signal-inside-next-write", "USR1", log},
                                    {"log", "info", "first call"},
                                    {"on-signal-log", "USR1", "again"},
                                    {"signal-inside-next-write", "USR1", log},
                                    {"log", "info", "second call"},
                                    {"log", "info", "after"}},
                                   {.timeoutSeconds = 20})));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] first call", "[WARN] received SIGUSR1, the first",
                                        "[INFO] second call", "[WARN] again", "[INFO] after"}));
}

// One record is kept per interrupted call: a handler that logs twice there has its first
// text written, and only echoes the second.
TEST_F(SignalHandler, OfTwoRecordsLoggedInsideAnotherCallTheFirstIsKept) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"on-signal-log-two", "USR1", "first", "second"},
                                    {"signal-inside-next-write", "USR1", log},
                                    {"log-on-a-thread", "the interrupted call"},
                                    {"join-logging-thread"},
                                    {"log", "info", "after"}},
                                   {.timeoutSeconds = 20})));
    EXPECT_EQ(messagesIn(log), (std::vector<std::string>{"[INFO] the interrupted call",
                                                         "[WARN] first", "[INFO] after"}));
}

// exit() is not safe in a signal handler, which ThreadSanitizer would report of the host's
// own exit handlers and destructors: that is what this host does on purpose.
TEST_F(SignalHandler, AnExitInsideACallEndsTheHostAtOnceWithItsStatusAndItsOutput) {
    const HostRun run =
        runHost({{"init", log},
                 {"on-signal-exit", "TERM", "7"},
                 {"signal-inside-next-write", "TERM", log},
                 {"log-on-a-thread", "the interrupted call"},
                 {"join-logging-thread"}},
                {.environment = {kHandlersMayBreakSignalSafety}, .timeoutSeconds = 20});
    EXPECT_TRUE(exitedWith(run, 7));
    EXPECT_EQ(run.output, "the handler calls exit\n");
    EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace daridav::test
