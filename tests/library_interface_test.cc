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

TEST(LibraryInterface, ExportsExactlyTheSevenFunctions) {
    std::FILE* symbols = popen("nm -D --defined-only " DARIDAV_LIBRARY_FILE, "r");
    ASSERT_NE(symbols, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, symbols) != nullptr) {
        char type = 0;
        char name[400];
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2) exported.insert(name);
    }
    ASSERT_EQ(pclose(symbols), 0);
    EXPECT_EQ(exported, (std::set<std::string>{"InitLogFile", "LogMessage", "LogInfo", "LogWarn",
                                               "LogError", "ShowLogFile", "DeInitLogFile"}));
}

TEST(LibraryInterface, TheDemoHostLinkedAgainstTheHeaderWritesItsRecords) {
    TempDir dir;
    const HostRun ran = runHost({}, {.program = DARIDAV_DEMO, .workingDirectory = dir.root()});
    ASSERT_TRUE(ranCleanly(ran));
    const std::string log =
        (std::filesystem::canonical(dir.root()) / "daridav-demo.log.html").string();
    EXPECT_EQ(ran.output, "wrote 23 records to " + log + "\n");

    const std::vector<Record> records = splitRecords(readFile(log));
    ASSERT_EQ(records.size(), 23u);
    EXPECT_EQ(records.front().message, "demo host started, 4 workers");
    EXPECT_EQ(records[21].message, "[WARN] disk at 91% of its quota");
    EXPECT_EQ(records[22].message, "[ERR!] could not reach <backup-host>");
}

}  // namespace
}  // namespace daridav::test
