// The echo of every message text on the debug channel, received by a real listener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

using Texts = std::vector<std::string>;

TEST(DebugChannel, EachCallEchoesExactlyItsTextInOrder) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    const std::string longValue(3000, 'y');
    const HostRun run = runHost({{"log", "info", "before init"},
                                 {"init", log},
                                 {"log-s", "info", "started %s jobs", "3"},
                                 {"log", "message", ""},
                                 {"log", "warn", ""},
                                 {"log-s", "error", "%s", "line\nfeed \xe9 100%"},
                                 {"log-s", "message", "%s", longValue},
                                 {"deinit"},
                                 {"log", "message", "after deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(listener.textsFrom(run.pid),
              (Texts{"[INFO] before init", "[INFO] started 3 jobs", "", "[WARN] ",
                     "[ERR!] line\nfeed \xe9 100%", longValue.substr(0, 2047), "after deinit"}));
}

TEST(DebugChannel, TextsAreEchoedWhenTheLogFileCannotBeOpened) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    const HostRun run = runHost({{"init", dir.path("missing/log.html")}, {"log", "error", "lost"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(listener.textsFrom(run.pid), Texts{"[ERR!] lost"});
}

TEST(DebugChannel, EchoesFromTwoThreadsHoldTheTextsOfTheirOwnCalls) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    const HostRun run = runHost({{"init", dir.path("log.html")}, {"threads", "2", "4"}});
    ASSERT_TRUE(ranCleanly(run));
    Texts texts = listener.textsFrom(run.pid);
    std::sort(texts.begin(), texts.end());
    Texts expected;
    for (int thread = 0; thread < 2; ++thread) {
        for (int record = 0; record < 4; ++record) {
            char text[64];
            std::snprintf(text, sizeof text, "[INFO] thread %02d record %04d", thread, record);
            expected.push_back(text);
        }
    }
    EXPECT_EQ(texts, expected);
}

TEST(DebugChannel, WithNobodyListeningTheCallsGoOnAndPrintNothing) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;  // the directory may exist, but no socket does
    TempDir dir;
    const std::string log = dir.path("log.html");
    const HostRun run = runHost({{"init", log}, {"log", "info", "unheard"}, {"deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "");
    EXPECT_NE(readFile(log), "");
}

TEST(DebugChannel, AListenerThatStartsWhileTheHostRunsIsHeardSoon) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    const std::string log = dir.path("log.html");
    HostRun run;
    const pid_t host = startProgram(hostCommandLine({{"init", log},
                                                     {"log", "info", "unheard"},
                                                     {"sleep", "1000"},
                                                     {"log", "info", "heard"}}),
                                    {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(eventually([&] { return !readFile(log).empty(); }, "the host's first record"));
    DebugListener listener;
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(listener.textsFrom(host), Texts{"[INFO] heard"});
}

TEST(DebugChannel, ANewListenerAfterTheFirstStoppedIsHeardWhileTheHostRuns) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    HostRun run;
    auto first = std::make_unique<DebugListener>();
    const pid_t host = startProgram(hostCommandLine({{"log", "info", "to the first"},
                                                     {"sleep", "600"},
                                                     {"log", "info", "maybe lost"},
                                                     {"sleep", "400"},
                                                     {"log", "info", "to the second"}}),
                                    {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(eventually([&] { return first->textsFrom(host) == Texts{"[INFO] to the first"}; },
                           "the first listener hearing the host"));
    first.reset();
    DebugListener second;
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0);
    // The text sent into the first listener's closed socket may be lost; the next is heard.
    const Texts heard = second.textsFrom(host);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "[INFO] to the second");
}

TEST(DebugChannel, AListenerThatNeverReadsDoesNotHoldTheHostUp) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    const int stuck = bindChannelSocket(true);
    TempDir dir;
    const std::string log = dir.path("log.html");
    const HostRun run = runHost({{"init", log}, {"threads", "2", "100"}, {"deinit"}});
    close(stuck);
    unlink(RuntimeDirectory::socketPath().c_str());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(splitRecords(readFile(log)).size(), 200u);
}

TEST(DebugChannel, TheChannelIsTheEffectiveUsersOne) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) {
        GTEST_SKIP() << "only root can run a host whose real user differs";
    }
    DebugListener listener;
    // As in a setuid-root program started by the user nobody.
    const HostRun run = runHost({{"become-real-user", "65534"}, {"log", "info", "as root"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(listener.textsFrom(run.pid), Texts{"[INFO] as root"});
}

}  // namespace
}  // namespace daridav::test
