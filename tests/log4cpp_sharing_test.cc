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
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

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

// A layout that the host sets on our appender ("FileAppender" of sub1) makes our records
// from then on, each with its text-file line ends.
TEST_F(Log4cppSharing, ALayoutTheHostSetsOnOurAppenderMakesTheRecords) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"log", "info", "ours"},
                                    {"host-call", "set-layout", "-"},
                                    {"log", "warn", "the host's"},
                                    {"deinit"}},
                                   kLog4cppHost)));
    const std::string content = readFile(log);
    const std::string hostsRecord = "host's layout: [WARN] the host's\r\n";
    ASSERT_GE(content.size(), hostsRecord.size());
    EXPECT_EQ(content.substr(content.size() - hostsRecord.size()), hostsRecord);
    EXPECT_EQ(splitRecords(content.substr(0, content.size() - hostsRecord.size())).size(), 1u);
}

// The host's events on our appender come under its category's lock, not ours: each record
// of either still whole, and none lost (the ThreadSanitizer build sees any race between them).
TEST_F(Log4cppSharing, OurAppenderOnACategoryOfTheHostsWritesBesideOurOwnCalls) {
    constexpr int kEach = 2000;
    ASSERT_TRUE(ranCleanly(runHost(
        {{"init", log}, {"host-log-into-ours-alongside", std::to_string(kEach)}, {"deinit"}},
        kLog4cppHost)));
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), 2u * kEach);
    int ours = 0;
    int hosts = 0;
    for (const Record& record : records) {
        ours += record.message == "[INFO] ours";
        hosts += record.message == "the host's";
    }
    EXPECT_EQ(ours, kEach);
    EXPECT_EQ(hosts, kEach);
}

// The host's events may make records of any size, far beyond any message of ours: each is
// written whole, before and after one too large for the buffer that the log file keeps.
TEST_F(Log4cppSharing, OurAppenderWritesEveryRecordOfTheHostsWholeWhateverItsSize) {
    const std::vector<size_t> sizes = {300'000, 10, 70'000, 2'000};
    ASSERT_TRUE(ranCleanly(
        runHost({{"init", log},
                 {"host-log-sizes-into-ours", std::to_string(sizes[0]), std::to_string(sizes[1]),
                  std::to_string(sizes[2]), std::to_string(sizes[3])},
                 {"log", "info", "ours"},
                 {"deinit"}},
                kLog4cppHost)));
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), sizes.size() + 1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(records[i].message, std::string(sizes[i], 'x')) << "record " << i;
    }
    EXPECT_EQ(records.back().message, "[INFO] ours");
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

// Whatever the host does to the hierarchy through log4cpp's public calls, none of ours
// crashes or touches freed memory afterwards (the sanitizer builds run this too): while
// our appender is gone or closed, a message is only echoed, and the next InitLogFile opens
// the log again. Each call is made once before a message and once in an exit handler that
// runs before one that logs.
TEST_F(Log4cppSharing, NoCallOfLog4cppsByTheHostHarmsALaterCallOfOurs) {
    struct Case {
        const char* call;
        bool appenderStays;  // and writes on
        // LeakSanitizer then reports what log4cpp's configurator leaks of its own.
        bool log4cppLeaks = false;
    };
    const Case cases[] = {
        {"shutdown", false},
        {"shutdown-forced", false},
        {"remove-all-appenders", false},
        {"remove-appender", false},
        {"close-all", false},
        {"reopen-all", true},
        {"property-configurator", false, true},
        {"simple-configurator", true},
        {"basic-configurator", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string ours = dir.path(std::string(c.call) + ".html");
        const std::string hostFile = dir.path(std::string(c.call) + ".host.txt");
        const HostRun run =
            runHost({{"init", ours},
                     {"log", "info", "before"},
                     {"host-call", c.call, hostFile},
                     {"log", "info", "after"},
                     {"deinit"},
                     {"init", ours},
                     {"log", "info", "again"},
                     {"log-at-exit", "at exit"},
                     {"host-call-at-exit", c.call, hostFile}},
                    c.log4cppLeaks ? HostOptions{.program = DARIDAV_SCENARIO_HOST_LOG4CPP,
                                                 .environment = {kNoLeakCheck}}
                                   : kLog4cppHost);
        EXPECT_TRUE(ranCleanly(run));
        const std::vector<std::string> expected =
            c.appenderStays ? std::vector<std::string>{"[INFO] before", "[INFO] after",
                                                       "[INFO] again", "[INFO] at exit"}
                            : std::vector<std::string>{"[INFO] before", "[INFO] again"};
        EXPECT_EQ(messagesIn(ours), expected);
        EXPECT_EQ(readFile(hostFile).find("[INFO]"), std::string::npos) << readFile(hostFile);
    }
}

}  // namespace
}  // namespace daridav::test
