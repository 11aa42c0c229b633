// The exact bytes that records leave on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using RecordBytes = TemporaryLog;

// Takes one record apart by offset: 96 bytes of opening tag, 20 of date and time, then the
// separator, the message and CR LF. TZ=UTC fixes the zone the host formats in, so the date can be
// compared.
TEST_F(RecordBytes, InfoRecordIsTagDateSeparatorMessageAndCrLf) {
    // The clock is read on both sides of the run, because the record's time may fall on any second
    // in between.
    const std::time_t before = wallClockSeconds();
    const HostRun run =
        runHost({{"init", log}, {"log-s", "info", "started %s jobs", "3"}, {"deinit"}},
                {.environment = {"TZ=UTC"}});
    const std::time_t after = wallClockSeconds();
    ASSERT_TRUE(ranCleanly(run));

    const std::string content = readFile(log);
    // 96 + 20 + 8 for " :<p>   " + 7 for "[INFO] " + 14 for "started 3 jobs" + 2 for CR LF = 147.
    ASSERT_EQ(content.size(), 147u);
    EXPECT_EQ(content.substr(0, 96), kOpeningTag);
    const std::string dateTime = content.substr(96, 20);
    EXPECT_TRUE(dateTimeWithin(dateTime, before, after, "UTC")) << dateTime;
    EXPECT_EQ(content.substr(116), " :<p>   [INFO] started 3 jobs\r\n");
}

// One host logs the cases in turn, so record i belongs to case i. A line feed is stored as CR LF
// even after a carriage return, which turns "a\r\nb" into "a\r\r\nb". "log" passes its text as the
// format itself, so "50%% done" is stored as "50% done"; "log-s" passes a format and a value, and
// percent signs in the value stay as they are.
TEST_F(RecordBytes, MessageBytesReachTheFileUnchanged) {
    struct Case {
        const char* what;
        Step call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty untagged", {"log", "message", ""}, ""},
        {"empty tagged", {"log", "warn", ""}, "[WARN] "},
        {"line feed", {"log", "error", "first\nsecond"}, "[ERR!] first\r\nsecond"},
        {"two line feeds in a row", {"log", "info", "a\n\nb"}, "[INFO] a\r\n\r\nb"},
        {"ending in a line feed", {"log", "message", "last\n"}, "last\r\n"},
        {"carriage return and line feed", {"log", "message", "a\r\nb"}, "a\r\r\nb"},
        {"bare carriage return", {"log", "message", "a\rb"}, "a\rb"},
        {"markup",
         {"log-s", "info", "%s", "<b>bold</b> & \"quoted\""},
         "[INFO] <b>bold</b> & \"quoted\""},
        {"bytes outside ASCII",
         {"log-s", "message", "%s", "caf\xc3\xa9 \xe9\xff\x80"},
         "caf\xc3\xa9 \xe9\xff\x80"},
        {"value ending in a percent sign", {"log-s", "info", "%s", "at 100%"}, "[INFO] at 100%"},
        {"conversions inside a value",
         {"log-s", "info", "%s", "%s %d %n %%"},
         "[INFO] %s %d %n %%"},
        {"doubled percent sign in the format", {"log", "warn", "50%% done"}, "[WARN] 50% done"},
    };
    Scenario steps = {{"init", log}};
    for (const Case& c : cases) steps.push_back(c.call);
    ASSERT_TRUE(ranCleanly(runHost(steps)));

    const std::string content = readFile(log);
    const std::vector<Record> records = splitRecords(content);
    // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(records.size(), cases.size());
    size_t expectedSize = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(records[i].message, cases[i].message);
        // 126 is what a record holds besides its message: 96 + 20 + 8 + 2. A level tag such as
        // "[WARN] " counts as part of the message here.
        expectedSize += 126 + cases[i].message.size();
    }
    // Comparing messages alone could miss stray bytes between or after records; the total size
    // leaves no room for them.
    EXPECT_EQ(content.size(), expectedSize);
}

// Each zone gets a host process of its own, with TZ set from its start. POSIX offsets count
// westwards, so "<+14>-14" is fourteen hours ahead of UTC.
TEST_F(RecordBytes, DateAndTimeAreLocalToTheHostsTimeZone) {
    for (const char* tz : {"UTC", "<+14>-14", "America/New_York"}) {
        SCOPED_TRACE(tz);
        // Logging appends, so a record left from the previous zone would make the count below two.
        std::filesystem::remove(log);
        const std::time_t before = wallClockSeconds();
        ASSERT_TRUE(ranCleanly(runHost({{"init", log}, {"log", "info", "tick"}},
                                       {.environment = {std::string("TZ=") + tz}})));
        const std::time_t after = wallClockSeconds();
        const std::vector<Record> records = splitRecords(readFile(log));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(dateTimeWithin(records[0].dateTime, before, after, tz)) << records[0].dateTime;
    }
}

TEST_F(RecordBytes, TextAlreadyInTheFileStaysAndTheFirstRecordFollowsItsLastByte) {
    {
        std::FILE* file = std::fopen(log.c_str(), "wb");
        std::fputs("<html>earlier text", file);
        std::fclose(file);
    }
    ASSERT_TRUE(ranCleanly(runHost({{"init", log}, {"log", "message", "next"}, {"deinit"}})));
    const std::string content = readFile(log);
    ASSERT_EQ(content.rfind("<html>earlier text", 0), 0u);
    // 18 is the length of "<html>earlier text", which has no line end: the first record must start
    // right behind it.
    const std::vector<Record> records = splitRecords(content.substr(18));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "next");
}

TEST_F(RecordBytes, AMissingFileIsCreatedWithMode0644AndLeftEmptyWhenNothingIsLogged) {
    // The host inherits this process's umask. Fixing it at 022 keeps the result independent of
    // whoever runs the tests: under 077, for example, the file could not get mode 0644.
    const mode_t umaskNow = umask(022);
    ASSERT_TRUE(ranCleanly(runHost({{"init", log}, {"deinit"}})));
    umask(umaskNow);
    struct stat status {};
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// "init" fails the host unless InitLogFile returns 1, so the call reports 1 even when the file
// cannot be opened.
TEST_F(RecordBytes, APathInAMissingFolderCreatesNothingAndLoggingGoesOn) {
    const std::string missing = dir.path("missing/log.html");
    // The calls go on as usual, and a later InitLogFile on a good path logs again.
    ASSERT_TRUE(ranCleanly(runHost({{"init", missing},
                                    {"expect-closed", missing},
                                    {"log", "info", "lost"},
                                    {"log", "error", "lost too"},
                                    {"deinit"},
                                    {"init", log},
                                    {"log", "info", "kept"},
                                    {"deinit"}})));
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
    // The two lost records must not turn up in the next log either: nothing is held back for a
    // later file.
    EXPECT_EQ(std::vector<std::string>(1, "[INFO] kept"), messagesIn(log));
}

TEST_F(RecordBytes, TwoProcessesAppendingToOneLogLeaveEveryRecordWhole) {
    // Long records, many of them, from two hosts at once: a record written in more than one
    // write would be split by the other host's somewhere.
    const std::string body(1500, 'b');
    // Both hosts are started before either is waited for, so that their writes can overlap.
    std::vector<StartedProgram> hosts;
    for (const char* name : {"a", "b"}) {
        hosts.push_back(startProgram(
            hostCommandLine({{"init", log},
                             {"log-numbered", "info", "3000", std::string(name) + body},
                             {"deinit"}}),
            {}, dir.path(std::string(name) + ".out"), dir.path(std::string(name) + ".err")));
    }
    for (StartedProgram& host : hosts) {
        HostRun run;
        waitForProgram(host, run);
        ASSERT_EQ(run.exitCode, 0);
    }
    // The number expected next from each host, starting at 0. The order between the hosts is free,
    // but each host's own records must come in sequence.
    std::map<char, int> nextOf;
    for (const Record& record : splitRecords(readFile(log))) {
        int number = -1;
        char name = 0;
        ASSERT_EQ(std::sscanf(record.message.c_str(), "[INFO] %4d %c", &number, &name), 2);
        // Rebuilds the whole message from the two parsed fields, padding the number to four digits
        // (7 becomes "0007"), so a fragment of the other host's record anywhere in the body shows
        // up.
        ASSERT_EQ(record.message, "[INFO] " + std::string(4 - std::to_string(number).size(), '0') +
                                      std::to_string(number) + " " + name + body);
        EXPECT_EQ(number, nextOf[name]++);
    }
    // Catches records missing at the end, which the sequence check above cannot see.
    EXPECT_EQ(nextOf, (std::map<char, int>{{'a', 3000}, {'b', 3000}}));
}

// SIGKILL cannot be caught and runs no exit handlers, so text still in a buffer of the process
// would be lost. Both records must have been handed to the kernel by the time their calls
// returned.
TEST_F(RecordBytes, ARecordIsOnDiskWhenTheHostIsKilledRightAfterLogging) {
    const HostRun run =
        runHost({{"init", log}, {"log", "info", "one"}, {"log", "warn", "two"}, {"kill"}});
    ASSERT_EQ(run.termSignal, SIGKILL);
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "[INFO] one");
    EXPECT_EQ(records[1].message, "[WARN] two");
}

}  // namespace
}  // namespace daridav::test
