// log4cpp is one shared library for the whole process: a host that uses it too shares the
// category hierarchy with us, and neither may disturb the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using Log4cppSharing = TemporaryLog;

const HostOptions kLog4cppHost{.program = DARIDAV_SCENARIO_HOST_LOG4CPP};

TEST_F(Log4cppSharing, HostAppendersSurviveDeInitLogFileAndNeverSeeOurRecords) {
    const std::string hostRoot = dir.path("host-root.txt");
    const std::string hostOwn = dir.path("host-own.txt");
    ASSERT_TRUE(ranCleanly(runHost({{"host-appender", "", hostRoot},
                                    {"host-appender", "app", hostOwn},
                                    {"host-log", "app", "before"},
                                    {"init", log},
                                    {"log", "info", "ours"},
                                    {"deinit"},
                                    {"host-log", "app", "after"},
                                    {"host-log", "", "root"}},
                                   kLog4cppHost)));
    EXPECT_EQ(splitRecords(readFile(log)).size(), 1u);
    EXPECT_EQ(readFile(hostOwn), "before\nafter\n");
    // The host's category is additive, so its root appender sees the host's records too.
    EXPECT_EQ(readFile(hostRoot), "before\nafter\nroot\n");
}

TEST_F(Log4cppSharing, EveryLevelReachesOurFileWhateverTheHostsRootPriority) {
    const std::string hostRoot = dir.path("host-root.txt");
    ASSERT_TRUE(ranCleanly(runHost({{"host-root-priority", "0"},
                                    {"host-appender", "", hostRoot},
                                    {"init", log},
                                    {"log", "message", "m"},
                                    {"log", "info", "i"},
                                    {"log", "warn", "w"},
                                    {"log", "error", "e"},
                                    {"deinit"}},
                                   kLog4cppHost)));
    EXPECT_EQ(splitRecords(readFile(log)).size(), 4u);
    EXPECT_EQ(readFile(hostRoot), "");
}

}  // namespace
}  // namespace daridav::test
