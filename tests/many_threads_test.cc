// Many threads logging at once: every record whole, none lost, each thread's in its order;
// and messages of every length and every kind of byte read back exactly as sent.
// scripts/load-check runs the second for ten million records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/load_check.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

TEST(Concurrency, EightThreadsLoggingAtOnceLeaveEveryRecordWhole) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 1000;
    TempDir dir;
    const std::string log = dir.path("log.html");
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"threads", std::to_string(kThreads), std::to_string(kRecords)},
                                    {"deinit"}})));

    ASSERT_EQ(splitRecords(readFile(log)).size(), static_cast<size_t>(kThreads * kRecords));
    EXPECT_EQ(threadRecordsIn(log, kThreads), std::vector<long>(kThreads, kRecords));
}

TEST(Load, SixteenThreadsOfRandomMessagesReadBackExactlyAsSent) {
    constexpr int kThreads = 16;
    constexpr long kRecords = 1000;
    TempDir dir;
    const std::string log = dir.path("log.html");
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"load", std::to_string(kThreads), std::to_string(kRecords)},
                                    {"deinit"}})));
    const LoadCheck check = checkLoadLog(log, kThreads, kRecords);
    EXPECT_EQ(check.failure, "");
    EXPECT_EQ(check.records, kThreads * kRecords);
    EXPECT_GT(check.cut, 0);  // some were longer than a record may be
}

}  // namespace
}  // namespace daridav::test
