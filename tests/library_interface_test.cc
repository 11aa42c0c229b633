// The library as a host built elsewhere sees it: its exports, and a C host linked with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

// Both symbol tests read this list, and the export test compares whole sets, so a function added
// to or dropped from the exports has to change here too.
const std::vector<std::string> kSevenFunctions = {
    "InitLogFile", "LogMessage", "LogInfo", "LogWarn", "LogError", "ShowLogFile", "DeInitLogFile"};

// The lines a command prints.
std::vector<std::string> linesOf(const std::string& command) {
    std::vector<std::string> lines;
    std::FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return lines;
    char line[1024];
    while (std::fgets(line, sizeof line, output) != nullptr) lines.push_back(line);
    EXPECT_EQ(pclose(output), 0) << command;
    return lines;
}

TEST(LibraryInterface, ExportsExactlyTheSevenFunctionsUnderItsVersionNode) {
    std::set<std::string> exported;
    for (const std::string& line : linesOf("nm -D --defined-only " DARIDAV_LIBRARY_FILE)) {
        char type = 0;
        char name[400];
        // The address is skipped and not counted, so a line such as 0000000000001139 T
        // InitLogFile@@DARIDAV_1 yields two fields, T and the versioned name. The width 399 leaves
        // room for the terminating null.
        if (std::sscanf(line.c_str(), "%*s %c %399s", &type, name) == 2) exported.insert(name);
    }
    // The version node is itself a defined symbol in the dynamic table, so nm lists it beside the
    // functions; @@ marks a function's default version.
    std::set<std::string> expected = {"DARIDAV_1"};
    for (const std::string& function : kSevenFunctions) expected.insert(function + "@@DARIDAV_1");
    EXPECT_EQ(exported, expected);
}

TEST(LibraryInterface, ItsOwnCallsOfTheSevenBindToItsOwnDefinitions) {
    // A call that went through the PLT would need a relocation for the name.
    for (const std::string& line : linesOf("readelf -rW " DARIDAV_LIBRARY_FILE)) {
        for (const std::string& function : kSevenFunctions) {
            // The leading space ties the match to the start of a column, so a longer symbol that
            // merely ends in one of the names does not count.
            EXPECT_EQ(line.find(" " + function), std::string::npos) << line;
        }
    }
}

TEST(LibraryInterface, TheDemoHostLinkedAgainstTheHeaderWritesItsRecords) {
    TempDir dir;
    const HostRun ran = runHost({}, {.program = DARIDAV_DEMO, .workingDirectory = dir.root()});
    ASSERT_TRUE(ranCleanly(ran));
    // Symbolic links in the temporary directory's path are resolved here, because the demo's
    // output is compared with it character for character.
    const std::string log =
        (std::filesystem::canonical(dir.root()) / "daridav-demo.log.html").string();
    EXPECT_EQ(ran.output, "wrote 23 records to " + log + "\n");

    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), 23u);
    EXPECT_EQ(records.front().message, "demo host started, 4 workers");
    EXPECT_EQ(records[1].message, "[WARN] disk at 91% of its quota");
    EXPECT_EQ(records[2].message, "[ERR!] could not reach backup-host");
}

}  // namespace
}  // namespace daridav::test
