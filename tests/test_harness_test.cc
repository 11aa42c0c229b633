// What the suite's own harness promises a failing test: whatever it started in the
// background is gone once the test is, so that no failure leaves a listener, a `script` or
// a folder behind for the runs after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/host_process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

// Alive, and not a zombie that waits for its parent to reap it.
bool isRunning(pid_t pid) {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    for (int i = 1; i <= 3 && stat >> field; ++i) {
        if (i == 3) return field != "Z" && field != "X";
    }
    return false;
}

// The pids that a shell wrote, once all of them are there.
std::vector<pid_t> pidsIn(const std::string& file, size_t count) {
    std::vector<pid_t> pids;
    std::istringstream listed(readFile(file));
    for (pid_t pid = 0; listed >> pid;) pids.push_back(pid);
    return pids.size() == count ? pids : std::vector<pid_t>{};
}

// A test that fails while `script` runs a shell, which has started two programs of its own
// (one of them ignoring SIGHUP, as a listener that reopens its output does): the program,
// its children and theirs are all killed as the failing test's scope ends, and the test's
// folder is removed after them.
TEST(TestHarness, AFailingTestsProgramsAreKilledWithAllTheyStartedAndItsFolderRemoved) {
    std::vector<pid_t> started;
    std::string root;
    const auto aTestThatFails = [&] {
        TempDir dir;
        root = dir.root();
        const std::string pids = dir.path("pids");
        StartedProgram script =
            startProgram({"script", "-qfec",
                          "trap '' HUP; sleep 1000 & first=$!; sleep 1000 & echo $$ $first $! >" +
                              pids + "; wait",
                          "/dev/null"},
                         {}, dir.path("out"), dir.path("err"));
        ASSERT_TRUE(eventually([&] { return !pidsIn(pids, 3).empty(); }, "the shell's pids"));
        started = pidsIn(pids, 3);
        started.push_back(script.pid());
        for (const pid_t pid : started) ASSERT_TRUE(isRunning(pid)) << pid;
        return;  // as a failed assertion returns, with the program still running
    };
    aTestThatFails();
    ASSERT_EQ(started.size(), 4u);
    for (const pid_t pid : started) {
        EXPECT_TRUE(
            eventually([&] { return !isRunning(pid); }, "the end of " + std::to_string(pid)));
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
    for (const pid_t pid : started) {
        if (isRunning(pid)) kill(pid, SIGKILL);  // the harness failed: this test cleans up
    }
}

}  // namespace
}  // namespace daridav::test
