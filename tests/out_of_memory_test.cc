// Running out of memory anywhere in a call: the host goes on, and at most that call's record
// is lost, never torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/load_messages.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using OutOfMemory = TemporaryLog;

const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

TEST_F(OutOfMemory, RunningOutOfMemoryAnywhereInACallLosesAtMostThatRecord) {
    // Each allocation that a call makes fails once, in a call of its own; the next call
    // after each sweep must still work.
    const std::string message(100, 'm');
    // log4cpp itself leaks what it had allocated when a later allocation of the same call
    // fails: LeakSanitizer would report only log4cpp's leaks here.
    ASSERT_TRUE(ranCleanly(runHost({{"fail-allocations-while", "init", log},
                                    {"deinit"},
                                    {"init", log},
                                    {"fail-allocations-while", "info", message},
                                    {"log", "info", "after"},
                                    {"deinit"}},
                                   {.environment = {kNoLeakCheck}})));
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "[INFO] after");
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].message.rfind("[INFO] " + message + " number ", 0), 0u);
    }
}

// A new thread's first call meets a stretch of failing mallocs, wherever in the call it
// begins and however long it lasts: that call loses at most its record, the host goes on,
// and the thread's next call, with memory back, is written.
TEST_F(OutOfMemory, AStretchOfFailingMallocsInANewThreadsFirstCallLosesAtMostItsRecord) {
#ifdef DARIDAV_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' own malloc cannot be replaced";
#endif
    constexpr int kFirstAllocations = 40;
    for (const char* stretch : {"1", "3", "1000"}) {
        SCOPED_TRACE(std::string("stretches of ") + stretch);
        std::filesystem::remove(log);
        const HostRun run =
            runHost({{"init", log},
                     {"new-threads-log-while-a-stretch-of-mallocs-fails",
                      std::to_string(kFirstAllocations), stretch},
                     {"deinit"}},
                    {.environment = {std::string("LD_PRELOAD=") + DARIDAV_FAILING_MALLOC}});
        EXPECT_TRUE(ranCleanly(run));
        const std::vector<std::string> messages = messagesIn(log);
        for (int thread = 0; thread < kFirstAllocations; ++thread) {
            const std::string again = "[INFO] thread " + std::to_string(thread) + " again";
            EXPECT_NE(std::find(messages.begin(), messages.end(), again), messages.end()) << again;
        }
    }
}

// A host whose mallocs fail every k-th call, the loader's for a new thread's storage among
// them, while 8 threads log texts of 1 KiB in several lines, each its first call: the host
// goes on, and every record in the log is whole.
TEST_F(OutOfMemory, WhenEveryKthMallocFailsEachRecordIsWrittenWholeOrNotAtAll) {
#ifdef DARIDAV_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' own malloc cannot be replaced";
#endif
    const std::string lines = messageWithLines();
    for (const char* k : {"3", "7", "29"}) {
        SCOPED_TRACE(std::string("every ") + k + "th malloc fails");
        std::filesystem::remove(log);
        const HostRun run =
            runHost({{"init", log},
                     {"threads-log-while-mallocs-fail", k, "8", "100"},
                     {"log", "info", "after"},
                     {"deinit"}},
                    {.environment = {std::string("LD_PRELOAD=") + DARIDAV_FAILING_MALLOC}});
        EXPECT_TRUE(ranCleanly(run));
        const std::vector<Record> records = splitRecords(readFile(log));
        if (records.empty()) {
            ADD_FAILURE() << "no record";
            continue;
        }
        EXPECT_EQ(records.back().message, "[INFO] after");
        std::string storedLines;
        for (const char c : lines)
            storedLines += c == '\n' ? std::string("\r\n") : std::string(1, c);
        size_t torn = 0;
        for (size_t i = 0; i + 1 < records.size(); ++i) {
            const std::string& message = records[i].message;
            const bool whole =
                message.size() ==
                    std::string("[INFO] thread 00 record 0000\r\n").size() + storedLines.size() &&
                message.rfind("[INFO] thread ", 0) == 0 &&
                message.compare(message.size() - storedLines.size(), std::string::npos,
                                storedLines) == 0;
            torn += !whole;
        }
        EXPECT_EQ(torn, 0u) << "of " << records.size() << " records";
    }
}

}  // namespace
}  // namespace daridav::test
