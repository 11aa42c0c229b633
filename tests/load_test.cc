// Sixteen threads logging messages of every length and every kind of byte: the log reads
// back as exactly the messages sent, each whole, cut where it must be, none lost, each
// thread's in order. scripts/load-check runs the same for ten million records.
#include <gtest/gtest.h>

#include <string>

#include "support/host_process.h"
#include "support/load_check.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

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
