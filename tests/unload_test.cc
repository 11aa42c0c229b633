// Unloading the library and ending the process close the log, with every record on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/debug_listener.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using Unload = TemporaryLog;

using Messages = std::vector<std::string>;

struct UnloadScenario {
    const char* what;
    const char* host;
    Scenario steps;
};

// A host that uses log4cpp itself keeps log4cpp loaded after dlclose, and its log4cpp
// hierarchy, made before the host's own exit handler, outlives that handler: there only our
// own hook can have closed the log.
std::vector<UnloadScenario> unloadScenarios(const std::string& log) {
    const Scenario logTwo = {{"init", log}, {"log", "info", "one"}, {"log", "error", "two"}};
    const auto with = [&](Scenario before, const Scenario& after) {
        before.insert(before.end(), logTwo.begin(), logTwo.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const Step closedAtExit = {"expect-closed-at-exit", log};
    return {
        {"dlclose", DARIDAV_SCENARIO_HOST,
         with({}, {{"dlclose"}, {"expect-unmapped"}, {"expect-closed", log}})},
        {"dlclose, host keeps log4cpp", DARIDAV_SCENARIO_HOST_LOG4CPP,
         with({}, {{"dlclose"}, {"expect-closed", log}})},
        {"return from main", DARIDAV_SCENARIO_HOST, with({closedAtExit}, {})},
        {"exit", DARIDAV_SCENARIO_HOST, with({closedAtExit}, {{"exit"}})},
        {"exit, host uses log4cpp", DARIDAV_SCENARIO_HOST_LOG4CPP,
         with({{"host-root-priority", "600"}, closedAtExit}, {{"exit"}})},
    };
}

TEST_F(Unload, DlcloseOrExitWithoutDeInitLogFileClosesTheLogWithEveryRecord) {
    for (const UnloadScenario& scenario : unloadScenarios(log)) {
        SCOPED_TRACE(scenario.what);
        std::filesystem::remove(log);
        ASSERT_TRUE(ranCleanly(runHost(scenario.steps, {.program = scenario.host})));
        EXPECT_EQ(messagesIn(log), (Messages{"[INFO] one", "[ERR!] two"}));
    }
}

TEST_F(Unload, UnloadingAfterDeInitLogFileOrWithoutALogIsHarmless) {
    EXPECT_TRUE(ranCleanly(runHost({{"dlclose"}, {"expect-unmapped"}})));
    EXPECT_TRUE(ranCleanly(runHost({{"log", "info", "no log"}, {"dlclose"}})));
    EXPECT_TRUE(ranCleanly(runHost({{"init", log}, {"deinit"}, {"dlclose"}, {"expect-unmapped"}})));
    EXPECT_TRUE(ranCleanly(runHost({{"init", log}, {"deinit"}, {"exit"}})));
    EXPECT_EQ(readFile(log), "");
}

TEST_F(Unload, AReloadedLibraryStartsAfresh) {
    const std::string first = dir.path("a.html");
    const std::string second = dir.path("b.html");
    ASSERT_TRUE(ranCleanly(runHost({{"init", first},
                                    {"log", "info", "a"},
                                    {"dlclose"},
                                    {"dlopen"},
                                    {"log", "info", "nowhere"},
                                    {"init", second},
                                    {"log", "info", "b"},
                                    {"dlclose"},
                                    {"expect-closed", second}})));
    EXPECT_EQ(messagesIn(first), Messages{"[INFO] a"});
    EXPECT_EQ(messagesIn(second), Messages{"[INFO] b"});
}

// Under the sanitizers the scenarios above are checked for freed memory already.
#if !defined(DARIDAV_UNDER_SANITIZER)
TEST_F(Unload, ValgrindFindsNoMemoryErrorWhenUnloadingOrExiting) {
    if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
    for (const UnloadScenario& scenario : unloadScenarios(log)) {
        SCOPED_TRACE(scenario.what);
        std::filesystem::remove(log);
        const HostRun run = runHost(
            scenario.steps, {.program = scenario.host,
                             .prefix = {"valgrind", "-q", "--error-exitcode=9", "--log-fd=1"}});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_EQ(messagesIn(log), (Messages{"[INFO] one", "[ERR!] two"}));
    }
}
#endif

// A plugin host that loads, logs through and unloads the library again and again, here while
// a listener takes the echoes: afterwards it forks and exits, which would call any handler
// of the library that stayed registered. A host that uses log4cpp itself keeps log4cpp,
// and our category in it, loaded all along.
TEST_F(Unload, ReloadingTheLibraryAgainAndAgainLeavesNothingBehind) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    for (const char* host : {DARIDAV_SCENARIO_HOST, DARIDAV_SCENARIO_HOST_LOG4CPP}) {
        SCOPED_TRACE(host);
        std::filesystem::remove(log);
        ASSERT_TRUE(ranCleanly(runHost({{"reload-cycles", "500", log}, {"fork-and-wait"}, {"exit"}},
                                       {.program = host, .timeoutSeconds = 25})));
        EXPECT_EQ(messagesIn(log).size(), 500u);
    }
}

}  // namespace
}  // namespace daridav::test
