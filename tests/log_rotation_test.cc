// The log under the real logrotate, as a Debian administrator sets it up: the library
// follows the log's path, so that records go into the file that is there now.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

constexpr char kLogrotate[] = "/usr/sbin/logrotate";
constexpr int kThreads = 4;
constexpr int kRotations = 4;

// A record of the host's is about 140 bytes: this is about 25 of each thread's.
constexpr off_t kBetweenRotations = 25 * kThreads * 140;

// Waits until the file at path holds that much, a bounded time.
bool waitUntilItHolds(const std::string& path, off_t size) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat status {};
    while (stat(path.c_str(), &status) != 0 || status.st_size < size) {
        if (std::chrono::steady_clock::now() > giveUpAt) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every rotation of the log, oldest first, then the log, decompressed where logrotate
// compressed them.
std::string allRotationsOf(const std::string& log) {
    std::string content;
    for (int generation = 2 * kRotations; generation >= 1; --generation) {
        const std::string rotated = log + "." + std::to_string(generation);
        if (std::filesystem::exists(rotated + ".gz")) {
            const HostRun gunzip = runProgram({"-dc", rotated + ".gz"}, {.program = "gzip"});
            EXPECT_EQ(gunzip.exitCode, 0) << gunzip.errors;
            content += gunzip.output;
        } else if (std::filesystem::exists(rotated)) {
            content += readFile(rotated);
        }
    }
    return content + readFile(log);
}

// How many records each thread said it logged, from the host's standard output.
std::vector<long> loggedByEachThread(const std::string& output) {
    std::vector<long> logged(kThreads, -1);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int thread = -1;
        long count = -1;
        if (std::sscanf(line.c_str(), "thread %d logged %ld", &thread, &count) == 2 &&
            thread >= 0 && thread < kThreads) {
            logged[static_cast<size_t>(thread)] = count;
        }
    }
    return logged;
}

// Four threads log a record each every 10 ms while logrotate -f runs four times, each time
// once the host has written a few records into the file at the path. With create and
// delaycompress nothing may be lost; with copytruncate only what logrotate itself loses
// between its copy and its truncate, a few milliseconds' worth, here bounded generously by
// a tenth.
TEST(LogRotation, RecordsFollowTheLogsPathAndNoneIsLostThatLogrotateDoesNotLoseItself) {
    if (access(kLogrotate, X_OK) != 0) {
        GTEST_SKIP() << "logrotate is not installed (bash scripts/setup test installs it)";
    }
    struct Case {
        const char* directives;
        bool losesNothing;
    };
    const Case cases[] = {
        {"create\n  compress\n  delaycompress\n", true},
        {"copytruncate\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        TempDir dir;
        const std::string log = dir.path("app.log.html");
        const std::string configuration = dir.path("logrotate.conf");
        const std::string stop = dir.path("stop");
        std::ofstream(configuration)
            << log << " {\n  rotate " << 2 * kRotations << "\n  " << c.directives << "}\n";
        const pid_t host = startProgram(
            hostCommandLine(
                {{"init", log}, {"log-paced-until", std::to_string(kThreads), "10", stop}}),
            {}, dir.path("host.out"), dir.path("host.err"));
        for (int rotation = 0; rotation < kRotations; ++rotation) {
            ASSERT_TRUE(waitUntilItHolds(log, kBetweenRotations)) << "no records at the path";
            const HostRun logrotate =
                runProgram({"-f", "-s", dir.path("state"), configuration}, {.program = kLogrotate});
            ASSERT_EQ(logrotate.exitCode, 0) << logrotate.output << logrotate.errors;
        }
        ASSERT_TRUE(waitUntilItHolds(log, 1));
        std::ofstream(stop).close();
        HostRun run;
        waitForProgram(host, run);
        run.output = readFile(dir.path("host.out"));
        run.errors = readFile(dir.path("host.err"));
        ASSERT_TRUE(ranCleanly(run));

        const std::vector<long> logged = loggedByEachThread(run.output);
        std::map<int, std::vector<long>> numbersOf;
        for (const Record& record : splitRecords(allRotationsOf(log))) {
            int thread = -1;
            long number = -1;
            ASSERT_EQ(std::sscanf(record.message.c_str(), "[INFO] thread %d record %ld", &thread,
                                  &number),
                      2)
                << record.message;
            numbersOf[thread].push_back(number);
        }
        for (int thread = 0; thread < kThreads; ++thread) {
            SCOPED_TRACE("thread " + std::to_string(thread));
            const std::vector<long>& numbers = numbersOf[thread];
            const long total = logged[static_cast<size_t>(thread)];
            ASSERT_GT(total, 0);
            for (size_t i = 1; i < numbers.size(); ++i) {
                ASSERT_LT(numbers[i - 1], numbers[i]) << "out of order or twice";
            }
            const long lost = total - static_cast<long>(numbers.size());
            if (c.losesNothing) {
                EXPECT_EQ(lost, 0) << "of " << total;
            } else {
                EXPECT_LE(lost, total / 10) << "of " << total;
            }
        }
    }
}

}  // namespace
}  // namespace daridav::test
