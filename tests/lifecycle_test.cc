// Opening and closing the log, in order and out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using Lifecycle = TemporaryLog;

using Messages = std::vector<std::string>;

TEST_F(Lifecycle, DeInitLogFileClosesTheFileAndLaterMessagesAreOnlyEchoed) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"expect-open", log},
                                    {"log", "info", "kept"},
                                    {"deinit"},
                                    {"expect-closed", log},
                                    {"log", "info", "dropped"},
                                    {"log", "message", "dropped too"}})));
    // A single message shows that the record written before the close survived and that neither
    // later call, tagged or untagged, reached the file.
    EXPECT_EQ(messagesIn(log), Messages{"[INFO] kept"});
}

// Each InitLogFile adds an appender, even for a path already open, so two calls give two records
// per message; a single DeInitLogFile closes both.
TEST_F(Lifecycle, OpeningTheSameFileTwiceWritesEveryRecordTwiceUntilClosed) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"init", log},
                                    {"log", "info", "twice"},
                                    {"deinit"},
                                    {"expect-closed", log}})));
    EXPECT_EQ(messagesIn(log), (Messages{"[INFO] twice", "[INFO] twice"}));
    // Both appenders write the same bytes, date and time included.
    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].dateTime, records[1].dateTime);
}

TEST_F(Lifecycle, OpeningASecondFileKeepsTheFirstOpenAndWritesToBoth) {
    const std::string first = dir.path("a.html");
    const std::string second = dir.path("b.html");
    ASSERT_TRUE(ranCleanly(runHost({{"init", first},
                                    {"init", second},
                                    {"log", "warn", "both"},
                                    {"deinit"},
                                    {"expect-closed", first},
                                    {"expect-closed", second}})));
    EXPECT_EQ(messagesIn(first), Messages{"[WARN] both"});
    EXPECT_EQ(messagesIn(second), Messages{"[WARN] both"});
    // Whole files are compared, so the date and time in the record must match too, not only the
    // message.
    EXPECT_EQ(readFile(first), readFile(second));
}

TEST_F(Lifecycle, ReopeningAfterDeInitLogFileAppendsOnceAfterWhatTheFileHolds) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"log", "info", "first"},
                                    {"deinit"},
                                    {"init", log},
                                    {"log", "info", "second"},
                                    {"deinit"}})));
    // Were the file truncated on the second open, the first message would be missing; were the
    // earlier appender still attached, the second would appear twice.
    EXPECT_EQ(messagesIn(log), (Messages{"[INFO] first", "[INFO] second"}));
}

TEST_F(Lifecycle, CallsOutsideTheOrderReturnNormallyAndWriteNothing) {
    // Messages and DeInitLogFile before any InitLogFile, and DeInitLogFile twice.
    ASSERT_TRUE(ranCleanly(runHost({{"log", "info", "early"},
                                    {"log", "message", "early"},
                                    {"deinit"},
                                    {"init", log},
                                    {"deinit"},
                                    {"deinit"},
                                    {"log", "error", "late"},
                                    {"deinit"}})));
    // The file exists but is empty: opening alone writes no header, and the early messages are not
    // held back for the file opened after them.
    EXPECT_EQ(readFile(log), "");
}

TEST_F(Lifecycle, PathsOfEveryLengthAreOpenedWhole) {
    // The stored copy holds at most 259 characters; longer paths must still be used whole.
    for (const size_t length : {259u, 260u, 261u, 600u}) {
        SCOPED_TRACE(length);
        std::string longLog = dir.root() + "/";
        // A single file name may hold only 255 bytes on common Linux file systems, so the length
        // is made up with directories of 151 characters, slash included. Once the loop has run, 50
        // to 200 characters are left for the name. From a prefix of 21, length 600 goes through
        // 172, 323 and 474 and leaves 126.
        while (longLog.size() + 200 < length) {
            longLog += std::string(150, 'd') + "/";
            // One level is made at a time, as this call does not create parents; a directory left
            // by a shorter length is accepted without error.
            std::filesystem::create_directory(longLog);
        }
        longLog += std::string(length - longLog.size(), 'f');
        ASSERT_EQ(longLog.size(), length);
        ASSERT_TRUE(ranCleanly(runHost({{"init", longLog}, {"log", "info", "long"}, {"deinit"}})));
        EXPECT_EQ(messagesIn(longLog), Messages{"[INFO] long"});
    }
}

TEST_F(Lifecycle, ANullPathOpensNothingAndLeavesNoPathForShowLogFile) {
    // The opener's answer for an empty path (xdg-open's "bad argument") is that for no path.
    std::filesystem::create_directory(dir.path("bin"));
    {
        // The script appends each argument and a bar to a file, and fails when the first is empty.
        // The inner scope closes the stream, so the script is complete and no longer open for
        // writing when it is executed.
        std::ofstream opener(dir.path("bin/xdg-open"));
        opener << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << dir.path("opened") << "\"\n"
               << "[ -n \"$1\" ] || exit 1\n";
    }
    std::filesystem::permissions(dir.path("bin/xdg-open"), std::filesystem::perms::owner_all);
    // The test's directory comes first in PATH, so its script is found before an installed
    // xdg-open.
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
    // A lone bar means the script ran once and was given no path; had the path from the first
    // InitLogFile been kept, it would stand before the bar.
    EXPECT_EQ(readFile(dir.path("opened")), "|");
    // The log opened before the null path stays open until DeInitLogFile.
    EXPECT_EQ(messagesIn(log), Messages{"[INFO] after null"});
}

}  // namespace
}  // namespace daridav::test
