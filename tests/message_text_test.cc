// The finished text of a message: its tag, its cut at 2047 characters, and its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using MessageText = TemporaryLog;

// The tag counts towards the limit: 2047 less the seven characters of a tag and its space leaves
// 2040 for the formatted text. An error of 2041 therefore loses one character, while an untagged
// message keeps all 2047.
TEST_F(MessageText, FormattedMessagesAreCutSoThatTheTextHoldsAtMost2047Characters) {
    struct Case {
        const char* level;
        size_t formattedLength;
        std::string expected;
    };
    const auto run = [](size_t n) { return std::string(n, 'x'); };
    const std::vector<Case> cases = {
        {"error", 2040, "[ERR!] " + run(2040)}, {"error", 2041, "[ERR!] " + run(2040)},
        {"info", 5000, "[INFO] " + run(2040)},  {"message", 2047, run(2047)},
        {"message", 2048, run(2047)},           {"message", 9000, run(2047)},
    };
    Scenario steps = {{"init", log}};
    // The long text goes in as the argument of %s, so it is the formatted result that is cut, not
    // the format. One host logs all the cases, so record i answers case i.
    for (const Case& c : cases) steps.push_back({"log-s", c.level, "%s", run(c.formattedLength)});
    ASSERT_TRUE(ranCleanly(runHost(steps)));

    const std::vector<Record> records = splitRecords(readFile(log));
    // A mismatch stops the test here, since the loop below indexes the records by case.
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].level) + " of " +
                     std::to_string(cases[i].formattedLength));
        EXPECT_EQ(records[i].message, cases[i].expected);
    }
}

TEST_F(MessageText, EachLevelWritesOneRecordWithItsOwnTagInCallOrder) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"log", "message", "m"},
                                    {"log", "info", "i"},
                                    {"log", "warn", "w"},
                                    {"log", "error", "e"},
                                    {"log", "message", "m2"}})));
    // The scenario has no deinit step, so the records must be in the file even when the host ends
    // without one.
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"m", "[INFO] i", "[WARN] w", "[ERR!] e", "m2"}));
}

TEST_F(MessageText, ANullFormatLogsTheTagAlone) {
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"log-null", "message"},
                                    {"log-null", "info"},
                                    {"log-null", "warn"},
                                    {"log-null", "error"},
                                    {"deinit"}})));
    // A null format still gives a record: an empty one from LogMessage, and the tag with its
    // trailing space from the other three.
    EXPECT_EQ(messagesIn(log), (std::vector<std::string>{"", "[INFO] ", "[WARN] ", "[ERR!] "}));
}

}  // namespace
}  // namespace daridav::test
