// Many threads logging at once: every record whole, none lost, each thread's in its order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/host_process.h"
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

    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
    std::vector<int> nextRecordOf(kThreads, 0);
    for (const Record& record : records) {
        int thread = -1;
        int number = -1;
        char rest = 0;
        // The trailing %c is there to catch extra bytes: "[INFO] thread 03 record 0042" fills two
        // values and returns 2, while anything after the number fills rest as well and returns 3,
        // so a record with another's text run into it fails.
        ASSERT_EQ(std::sscanf(record.message.c_str(), "[INFO] thread %2d record %4d%c", &thread,
                              &number, &rest),
                  2)
            << record.message;
        // Fatal rather than an EXPECT, because thread is used as an index into nextRecordOf right
        // after.
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << record.message;
        EXPECT_EQ(number, nextRecordOf[thread]) << "thread " << thread << " out of order";
        nextRecordOf[thread] = number + 1;
    }
    // Numbers count from 0, so a counter ends one past its thread's last record: 999 leaves 1000.
    EXPECT_EQ(nextRecordOf, std::vector<int>(kThreads, kRecords));
}

}  // namespace
}  // namespace daridav::test
