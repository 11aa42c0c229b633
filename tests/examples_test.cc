// The examples a newcomer reads: each builds, runs, and leaves the records it promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using Examples = TemporaryLog;
using Messages = std::vector<std::string>;

TEST_F(Examples, TheQuickStartHostLinkedWithTheLibrary) {
    // The program gets no arguments, so its working directory is what puts quick-start.log.html
    // inside the test's own directory, where the next check reads it.
    ASSERT_TRUE(ranCleanly(
        runProgram({}, {.program = DARIDAV_QUICK_START, .workingDirectory = dir.root()})));
    EXPECT_EQ(messagesIn(dir.path("quick-start.log.html")),
              (Messages{"[INFO] started 3 jobs", "[WARN] disk at 91% of its quota",
                        "[ERR!] could not reach backup-host"}));
}

// The quick start that the README shows is the example that the test above runs, byte for
// byte.
TEST_F(Examples, TheReadmesQuickStartIsTheExampleThatRuns) {
    const std::string readme = readFile(DARIDAV_SOURCE_DIR "/README.md");
    // The heading includes the opening fence, so the position just past it is the first byte of
    // the code.
    const std::string heading = "## Quick start\n\n```c\n";
    const size_t start = readme.find(heading);
    ASSERT_NE(start, std::string::npos) << "no quick start in the README";
    const size_t code = start + heading.size();
    // The search starts at the code, so it finds the closing fence, not the opening one. The
    // newline before that fence stays in the extracted text and has to match the one that ends
    // quick_start.c.
    const size_t end = readme.find("```\n", code);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(code, end - code),
              readFile(DARIDAV_SOURCE_DIR "/examples/quick_start.c"));
}

TEST_F(Examples, TheHostThatBindsTheSevenFunctionsByNameAtRunTime) {
    const HostRun run = runProgram({DARIDAV_LIBRARY_FILE, log}, {.program = DARIDAV_DLOPEN_HOST});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "wrote 4 records to " + log + "\n");
    // The first record carries no level prefix, and it must repeat the library path exactly as it
    // was passed on the command line.
    EXPECT_EQ(
        messagesIn(log),
        (Messages{"loaded " DARIDAV_LIBRARY_FILE " at run time", "[INFO] bound 7 functions by name",
                  "[WARN] ShowLogFile is bound too, but this host has no desktop to show "
                  "the log on",
                  "[ERR!] nothing went wrong"}));
}

TEST_F(Examples, ThePythonHostLogsFromThreadsAndPassesTextsThroughPercentS) {
#if defined(DARIDAV_UNDER_SANITIZER)
    // The skip returns from the test, so nothing below it runs in a sanitizer build.
    GTEST_SKIP() << "Python cannot load a library built with a sanitizer";
#endif
    const HostRun run =
        runProgram({DARIDAV_PYTHON_HOST, DARIDAV_LIBRARY_FILE, log}, {.program = "python3"});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "wrote 14 records to " + log + "\n");
    const Messages messages = messagesIn(log);
    // The count is 1 opening record + 4 workers * 3 steps + 1 closing record = 14. A mismatch must
    // stop the test here, since front(), back() and the iterator arithmetic below need at least
    // two elements.
    ASSERT_EQ(messages.size(), 14u);
    EXPECT_EQ(messages.front(), "python host started, 4 workers");
    EXPECT_EQ(messages.back(), "[WARN] a text with %s and %n in it stays as it is");
    // The workers' records may interleave differently on each run, so only the first and last are
    // checked by position; the 12 between them are compared sorted.
    Messages workers(messages.begin() + 1, messages.end() - 1);
    std::sort(workers.begin(), workers.end());
    Messages expected;
    // These loops produce the texts already in sorted order, because worker and step are single
    // digits. With ten or more workers, "worker 10" would sort before "worker 2", and this list
    // would need sorting too.
    for (int worker = 0; worker < 4; ++worker) {
        for (int step = 1; step <= 3; ++step) {
            expected.push_back("[INFO] worker " + std::to_string(worker) + ": step " +
                               std::to_string(step) + " of 3, 100% done");
        }
    }
    EXPECT_EQ(workers, expected);
}

// Asked for help, or given a library that cannot be loaded, it says how to run it.
TEST_F(Examples, ThePythonHostAnswersHelpAndAMissingLibraryWithItsUsage) {
    const std::string missing = dir.path("missing.so");
    const HostRun help = runProgram({DARIDAV_PYTHON_HOST, "--help"},
                                    {.program = "python3", .workingDirectory = dir.root()});
    EXPECT_EQ(help.exitCode, 0);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(help.output.rfind("usage: python_host.py", 0), 0u) << help.output;
    EXPECT_EQ(help.errors, "");

    const HostRun unloadable = runProgram({DARIDAV_PYTHON_HOST, missing},
                                          {.program = "python3", .workingDirectory = dir.root()});
    EXPECT_EQ(unloadable.exitCode, 1);
    EXPECT_EQ(unloadable.output, "");
    EXPECT_EQ(unloadable.errors.rfind("usage: python_host.py", 0), 0u) << unloadable.errors;
    EXPECT_NE(unloadable.errors.find("cannot load " + missing), std::string::npos);
    EXPECT_EQ(unloadable.errors.find("Traceback"), std::string::npos) << unloadable.errors;
    // Both runs had dir.root() as their working directory, so a log that either created under this
    // relative name would show up here.
    EXPECT_FALSE(std::filesystem::exists(dir.path("python-host.log.html")));
}

}  // namespace
}  // namespace daridav::test
