// What crosses the seven calls' boundary: never an exception, never a changed errno, and
// null pointers handled as the header says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/load_messages.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using CallerState = TemporaryLog;

using Messages = std::vector<std::string>;

const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

TEST_F(CallerState, EveryCallLeavesErrnoAsItFoundIt) {
    // Nobody listens on the debug channel (its connect fails), the disk is full (/dev/full),
    // the folder is missing, and the opener is not on PATH: each would leave an errno.
    const HostRun run = runHost({{"check-errno"},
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

TEST_F(CallerState, ANullPathOpensNothingAndLeavesNoPathForShowLogFile) {
    // The opener's answer for an empty path (xdg-open's "bad argument") is that for no path.
    std::filesystem::create_directory(dir.path("bin"));
    {
        std::ofstream opener(dir.path("bin/xdg-open"));
        opener << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << dir.path("opened") << "\"\n"
               << "[ -n \"$1\" ] || exit 1\n";
    }
    std::filesystem::permissions(dir.path("bin/xdg-open"), std::filesystem::perms::owner_all);
    const HostRun run = runHost({{"init", log},
                                 {"init-null"},
                                 {"log", "info", "after null"},
                                 {"show"},
                                 {"deinit"},
                                 {"init-null"},
                                 {"log", "info", "nowhere"},
                                 {"deinit"}},
                                {.environment = {"PATH=" + dir.path("bin") + ":/usr/bin:/bin"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=2\n");
    EXPECT_EQ(readFile(dir.path("opened")), "|");
    // The log opened before the null path stays open until DeInitLogFile.
    EXPECT_EQ(messagesIn(log), Messages{"[INFO] after null"});
}

TEST_F(CallerState, ANullFormatLogsTheTagAlone) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"log-null", "message"},
                                    {"log-null", "info"},
                                    {"log-null", "warn"},
                                    {"log-null", "error"},
                                    {"deinit"}})));
    EXPECT_EQ(messagesIn(log), (Messages{"", "[INFO] ", "[WARN] ", "[ERR!] "}));
}

TEST_F(CallerState, RunningOutOfMemoryAnywhereInACallLosesAtMostThatRecord) {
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

// A host whose mallocs fail every k-th call, the loader's for a new thread's storage among
// them, while 8 threads log texts of 1 KiB in several lines, each its first call: the host
// goes on, and every record in the log is whole.
TEST_F(CallerState, WhenEveryKthMallocFailsEachRecordIsWrittenWholeOrNotAtAll) {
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
