// A host that exits, forks or cancels threads while other threads are inside message calls:
// it goes on, or ends, normally, and every record in the log is whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using ExitAndFork = TemporaryLog;

TEST_F(ExitAndFork, TheHostEndsNormallyWhileThreadsAreInsideMessageCalls) {
    struct Ending {
        const char* what;
        Scenario steps;
    };
    const std::vector<Ending> endings = {
        {"exit from main", {{"exit"}}},
        {"exit from another thread", {{"exit-from-thread"}}},
        {"return from main", {}},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        // Most runs crashed while the fault was there; a few runs each make that plain.
        for (int run = 0; run < 8; ++run) {
            std::filesystem::remove(log);
            Scenario steps = {{"init", log}, {"log-forever", "8"}, {"wait-for-records", log}};
            steps.insert(steps.end(), ending.steps.begin(), ending.steps.end());
            ASSERT_TRUE(ranCleanly(runHost(steps, {.timeoutSeconds = 20})));
            // Each record is one of the logging threads', whole: nothing cut, nothing glued.
            threadRecordsIn(log, 8);
            EXPECT_FALSE(splitRecords(readFile(log)).empty());
        }
    }
}

// ThreadSanitizer makes each fork of a host with threads take about a second.
#if defined(DARIDAV_UNDER_THREAD_SANITIZER)
constexpr int kForks = 4;
#else
constexpr int kForks = 40;
#endif

TEST_F(ExitAndFork, ChildrenForkedWhileThreadsLogCanLogAndExit) {
    for (const char* child : {"child-logs", "child-quiet"}) {
        SCOPED_TRACE(child);
        std::filesystem::remove(log);
        // In a child, LeakSanitizer cannot stop the threads it knew of in the parent, and says
        // so on standard error: it is kept out of the children's exit.
        const HostRun run =
            runHost({{"init", log},
                     {"log-forever", "4"},
                     {"wait-for-records", log},
                     {"fork-while-logging", std::to_string(kForks), child},
                     {"deinit"}},
                    {.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
                     .timeoutSeconds = 30});
        ASSERT_TRUE(ranCleanly(run));
        // The children's records stand among the parent's threads'.
        int childRecords = 0;
        int threadRecords = 0;
        for (const Record& record : splitRecords(readFile(log))) {
            int number = -1;
            if (std::sscanf(record.message.c_str(), "[INFO] child %2d", &number) == 1) {
                ++childRecords;
            } else {
                ++threadRecords;
            }
        }
        EXPECT_EQ(childRecords, std::string(child) == "child-logs" ? kForks : 0);
        EXPECT_GT(threadRecords, 0);
    }
}

TEST_F(ExitAndFork, CancellingALoggingThreadLeavesTheHostAndTheLogSound) {
    ASSERT_TRUE(ranCleanly(
        runHost({{"init", log}, {"cancel-logging-thread"}, {"log", "info", "after"}, {"deinit"}},
                {.timeoutSeconds = 20})));
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "[INFO] after");
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].message.rfind("[INFO] cancelled ", 0), 0u) << records[i].message;
    }
}

}  // namespace
}  // namespace daridav::test
