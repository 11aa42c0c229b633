// A host that exits, forks or cancels threads while other threads are inside message calls:
// it goes on, or ends, normally, and every record in the log is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using ExitAndFork = TemporaryLog;

TEST_F(ExitAndFork, TheHostEndsNormallyWhileThreadsAreInsideMessageCalls) {
    struct Ending {
        const char* what;
        Scenario steps;
    };
    const std::vector<Ending> endings = {
        {"exit from main", {{"exit"}}},
        {"exit from another thread", {{"exit-from-thread"}}},
        {"return from main", {}},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        // Most runs crashed while the fault was there; a few runs each make that plain.
        for (int run = 0; run < 8; ++run) {
            std::filesystem::remove(log);
            Scenario steps = {{"init", log}, {"log-forever", "8"}, {"wait-for-records", log}};
            steps.insert(steps.end(), ending.steps.begin(), ending.steps.end());
            ASSERT_TRUE(ranCleanly(runHost(steps, {.timeoutSeconds = 20})));
            // Each record is one of the logging threads', whole: nothing cut, nothing glued.
            threadRecordsIn(log, 8);
            EXPECT_FALSE(splitRecords(readFile(log)).empty());
        }
    }
}

// Both moments that the runs above hit by chance, made to happen: an exit while a thread is
// held inside a call, and calls that come after the library's close has run and log4cpp's
// hierarchy is gone (from exit handlers registered before the library was loaded), which
// may only echo, and at once: were each held as calls are during a fork, these eight would
// keep the host from ending in its time.
TEST_F(ExitAndFork, AnExitWithACallInsideAndCallsAfterTheCloseAllEndTheHostNormally) {
    Scenario afterTheClose = {{"dlclose"}};
    for (int handler = 0; handler < 8; ++handler) {
        afterTheClose.push_back({"log-at-exit", "after the close"});
    }
    afterTheClose.insert(
        afterTheClose.end(),
        {{"dlopen"}, {"init", log}, {"log", "info", "before the close"}, {"exit"}});
    const std::vector<Scenario> scenarios = {
        {{"init-pipe", "4096"}, {"stall-call-on-pipe"}, {"exit"}},
        afterTheClose,
    };
    for (const Scenario& steps : scenarios) {
        SCOPED_TRACE(steps.front().front());
        // The held thread is still inside its call when the host exits, on purpose.
        ASSERT_TRUE(ranCleanly(
            runHost(steps, {.environment = {"TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0"},
                            .timeoutSeconds = 20})));
    }
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"[INFO] before the close"});
}

// A fork while a thread is held inside log4cpp, holding its lock: the fork waits for the
// call to leave, so that the child, which logs, does not inherit the lock held.
TEST_F(ExitAndFork, AForkWhileACallIsInsideWaitsForItSoThatTheChildCanLog) {
    const std::string drained = dir.path("drained.html");
    ASSERT_TRUE(ranCleanly(runHost(
        {{"init-pipe", "4096"},
         {"stall-call-on-pipe"},
         {"fork-child-that-logs", "from the child"},
         {"drain-stalled-pipe", drained}},
        {.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, .timeoutSeconds = 40})));
}

// ThreadSanitizer makes each fork of a host with threads take about a second.
#if defined(DARIDAV_UNDER_THREAD_SANITIZER)
constexpr int kForks = 4;
#else
constexpr int kForks = 40;
#endif

TEST_F(ExitAndFork, ChildrenForkedWhileThreadsLogCanLogAndExit) {
    for (const char* child : {"child-logs", "child-quiet"}) {
        SCOPED_TRACE(child);
        std::filesystem::remove(log);
        // In a child, LeakSanitizer cannot stop the threads it knew of in the parent, and says
        // so on standard error: it is kept out of the children's exit.
        const HostRun run =
            runHost({{"init", log},
                     {"log-forever", "4"},
                     {"wait-for-records", log},
                     {"fork-while-logging", std::to_string(kForks), child},
                     {"deinit"}},
                    {.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
                     .timeoutSeconds = 30});
        ASSERT_TRUE(ranCleanly(run));
        // The children's records stand among the parent's threads'.
        int childRecords = 0;
        int threadRecords = 0;
        for (const Record& record : splitRecords(readFile(log))) {
            int number = -1;
            if (std::sscanf(record.message.c_str(), "[INFO] child %2d", &number) == 1) {
                ++childRecords;
            } else {
                ++threadRecords;
            }
        }
        EXPECT_EQ(childRecords, std::string(child) == "child-logs" ? kForks : 0);
        EXPECT_GT(threadRecords, 0);
    }
}

TEST_F(ExitAndFork, EveryRecordLoggedWhileAnotherThreadForksIsWritten) {
    ASSERT_TRUE(ranCleanly(runHost(
        {{"init", log},
         {"fork-while-threads-log", std::to_string(kForks), "2", "3000"},
         {"deinit"}},
        {.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, .timeoutSeconds = 30})));
    EXPECT_EQ(threadRecordsIn(log, 2), (std::vector<long>{3000, 3000}));
}

// Registered before the library's own fork handlers, the host's run while the fork keeps
// every other call out of log4cpp: on the forking thread they must neither wait for their
// own fork nor be dropped, nor leave anything that a close would wait for: the log is
// closed at once, and opened again.
TEST_F(ExitAndFork, ForkHandlersOnTheForkingThreadLogWithoutWaitingForTheirOwnFork) {
    const HostRun run = runHost({{"dlclose"},
                                 {"log-in-fork-handlers"},
                                 {"dlopen"},
                                 {"init", log},
                                 {"fork-and-wait"},
                                 {"deinit"},
                                 {"init", log},
                                 {"log", "info", "reopened"},
                                 {"deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    // Under the three seconds that a close waits for a call still inside, which no slower
    // machine stretches.
    EXPECT_LT(run.took, std::chrono::seconds(2));
    std::vector<std::string> messages = messagesIn(log);
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"[INFO] child", "[INFO] parent", "[INFO] prepare",
                                                  "[INFO] reopened"}));
}

// Whatever the host registered to run at exit since it loaded the library, before or after
// InitLogFile, logs into a log that is still open; the log is closed after all of it.
TEST_F(ExitAndFork, TheHostsOwnShutdownLogsBeforeTheLogIsClosed) {
    for (const char* ending : {"exit", "return"}) {
        SCOPED_TRACE(ending);
        std::filesystem::remove(log);
        Scenario steps = {{"log-at-exit", "registered before InitLogFile"},
                          {"expect-closed-at-exit", log},
                          {"init", log},
                          {"log-at-exit", "registered after InitLogFile"},
                          {"log", "info", "running"}};
        if (std::string(ending) == "exit") steps.push_back({"exit"});
        ASSERT_TRUE(ranCleanly(runHost(steps)));
        EXPECT_EQ(messagesIn(log),
                  (std::vector<std::string>{"[INFO] running", "[INFO] registered after InitLogFile",
                                            "[INFO] registered before InitLogFile"}));
    }
}

TEST_F(ExitAndFork, AHostLinkedWithTheLibraryLogsFromItsStaticDestructorsAndExitHandlers) {
    ASSERT_TRUE(ranCleanly(runProgram({log}, {.program = DARIDAV_SHUTDOWN_HOST})));
    EXPECT_EQ(messagesIn(log), (std::vector<std::string>{"[INFO] running", "[INFO] exit handler",
                                                         "[INFO] static destructor"}));
}

// A thread held inside log4cpp past the fork's deadline, by a handler of the host's that
// does not return, entered from inside the record's write: the child must not go into
// log4cpp, whose lock it copied held, and only echoes; the parent logs on once the call is
// out.
TEST_F(ExitAndFork, AForkWhileACallIsStuckInsideLeavesTheParentLoggingAndTheChildEchoing) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    const HostRun run = runHost({{"init", log},
                                 {"on-signal-hold", "USR1"},
                                 {"signal-inside-next-write", "USR1", log},
                                 {"log-on-a-thread", "held inside"},
                                 {"wait-for-signal-handler"},
                                 {"fork-child-that-logs", "from the child"},
                                 {"release-held-handler"},
                                 {"join-logging-thread"},
                                 {"log", "info", "from the parent"}},
                                {.timeoutSeconds = 40});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] held inside", "[INFO] from the parent"}));
    long child = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "child=%ld", &child), 1) << run.output;
    EXPECT_EQ(listener.textsFrom(static_cast<pid_t>(child)),
              std::vector<std::string>{"[INFO] from the child"});
}

// A handler that logs while DeInitLogFile waits for a call held inside, lets that call go,
// and calls exit(): its record, kept for after the interrupted call, which never resumes,
// is written by the close at exit, once the call it waited for is out.
TEST_F(ExitAndFork, AHandlerThatLogsAndExitsWhileTheLogIsBeingClosedHasItsRecordWritten) {
    const HostRun run =
        runHost({{"init", log},
                 {"on-signal-hold", "USR1"},
                 {"signal-inside-next-write", "USR1", log},
                 {"log-on-a-thread", "held inside"},
                 {"wait-for-signal-handler"},
                 {"on-signal-release-log-and-exit", "USR2", "logged before exit", "7"},
                 {"signal-when-sleeping", "USR2"},
                 {"deinit"}},
                {.environment = {kHandlersMayBreakSignalSafety}, .timeoutSeconds = 20});
    EXPECT_TRUE(exitedWith(run, 7));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] held inside", "[WARN] logged before exit"}));
}

// A fork handler of the host's that logs on the forking thread while a call is held inside
// past the fork's deadline: it is held at the gate and turned away like any other call,
// rather than going in after that call and holding up the fork for as long.
TEST_F(ExitAndFork, AForkHandlersCallIsTurnedAwayWhileAnotherCallIsStuckInside) {
    ASSERT_TRUE(ranCleanly(runHost({{"dlclose"},
                                    {"log-before-forks"},
                                    {"dlopen"},
                                    {"init", log},
                                    {"on-signal-hold", "USR1"},
                                    {"signal-inside-next-write", "USR1", log},
                                    {"log-on-a-thread", "held inside"},
                                    {"wait-for-signal-handler"},
                                    {"fork-and-wait"},
                                    {"release-held-handler"},
                                    {"join-logging-thread"}},
                                   {.timeoutSeconds = 40})));
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"[INFO] held inside"});
}

// The thread that forked keeps no pass through the gate once its fork is over: when
// another thread forks later, its calls are held like everyone's, and go in after.
TEST_F(ExitAndFork, AThreadThatForkedOnceIsHeldBackByAnotherThreadsFork) {
    ASSERT_TRUE(ranCleanly(runHost({{"dlclose"},
                                    {"watch-the-log-during-forks", log},
                                    {"dlopen"},
                                    {"init", log},
                                    {"fork-and-wait"},
                                    {"log", "info", "before"},
                                    {"log-while-another-thread-forks", "after the fork"}},
                                   {.timeoutSeconds = 30})));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] before", "[INFO] after the fork"}));
}

// A thread stuck inside its record's write, stopped there (as a managed runtime's
// stop-the-world handler parks it) or in a write that never returns (a hung network file
// system), holds our lock and may hold the category's: exit() from another thread ends the
// process anyway, with its status and its standard output flushed, also where an exit
// handler of the host's logs: that call gives its record up once the write before it has
// not moved for three seconds, and the close at exit waits no longer for the call it gave
// up on: one bound for the whole exit, whatever the handlers log, so that a handler that
// logs costs no more time than one that prints.
TEST_F(ExitAndFork, ExitEndsWhileAnotherThreadIsStuckInsideACall) {
    struct Stuck {
        const char* name;
        Scenario steps;
    };
    const Stuck stucks[] = {
        {"stopped in a signal handler",
         {{"on-signal-hold", "USR1"},
          {"signal-inside-next-write", "USR1", log},
          {"log-on-a-thread", "held inside"},
          {"wait-for-signal-handler"}}},
        {"blocked in a write",
         {{"inject-write-faults", "block-next", log},
          {"log-on-a-thread", "held inside"},
          {"wait-for-blocked-write"}}},
    };
    struct Handler {
        const char* name;
        Scenario steps;
        int status;
        const char* output;
    };
    const Handler handlers[] = {
        {"an exit handler that logs",
         {{"log-at-exit", "from the exit handler"}, {"print-and-exit", "flushed", "7"}},
         7,
         "flushed\n"},
        {"an exit handler that prints", {{"print-and-exit", "flushed", "7"}}, 7, "flushed\n"},
        {"no exit handler", {{"exit"}}, 0, ""},
    };
    struct Run {
        std::string name;
        std::unique_ptr<TempDir> dir;
        const Handler* handler;
        std::future<std::pair<HostRun, std::chrono::steady_clock::duration>> run;
    };
    DebugListener listener;
    std::vector<Run> runs;
    for (const Stuck& stuck : stucks) {
        for (const Handler& handler : handlers) {
            Run& r = runs.emplace_back(Run{std::string(stuck.name) + ", " + handler.name,
                                           std::make_unique<TempDir>(),
                                           &handler,
                                           {}});
            const std::string path = r.dir->path("log.html");
            Scenario steps = {{"init", path}, {"log", "info", "before"}};
            for (Step step : stuck.steps) {
                for (std::string& argument : step) {
                    if (argument == log) argument = path;
                }
                steps.push_back(step);
            }
            steps.insert(steps.end(), handler.steps.begin(), handler.steps.end());
            // Side by side: each waits out its three seconds once.
            r.run = std::async(std::launch::async, [steps] {
                const auto start = std::chrono::steady_clock::now();
                HostRun run = runHost(
                    steps, {.environment = {kHandlersMayBreakSignalSafety}, .timeoutSeconds = 20});
                return std::pair{run, std::chrono::steady_clock::now() - start};
            });
        }
    }
    // The three seconds of the bound, and a margin for the host's start and a slow machine:
    // less than the two bounds in a row that an exit handler's call and the close once took.
    const auto oneBound = std::chrono::milliseconds(4500);
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        const auto [run, took] = r.run.get();
        EXPECT_LT(took, oneBound) << std::chrono::duration<double>(took).count() << " s";
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(exitedWith(run, r.handler->status));
        EXPECT_EQ(run.output, r.handler->output);
        EXPECT_EQ(run.errors, "");
        const std::vector<Record> records = splitRecords(readFile(r.dir->path("log.html")));
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().message, "[INFO] before");
        // The handler's record given up is still echoed, and said to be lost, with the bound.
        if (r.handler->steps.front().front() == "log-at-exit") {
            const std::vector<std::string> told = {
                "[INFO] from the exit handler",
                "daridav: a record was not written: the write before it has been stuck for 3 "
                "seconds (1 so far)"};
            const pid_t host = run.pid;
            EXPECT_TRUE(eventually(
                [&] {
                    std::vector<std::string> texts = listener.textsFrom(host);
                    return texts.size() >= 3 &&
                           std::vector<std::string>(texts.end() - 2, texts.end()) == told;
                },
                "the given-up record's echo and notice"))
                << ::testing::PrintToString(listener.textsFrom(host));
        }
    }
}

// A call that waits behind another thread's write held for a while counts that wait in
// time: a host's interval timer firing every 5 ms (a profiler's, a game loop's) never makes
// it give its record up early, nor does the whole host stopped for longer than the bound
// and continued (Ctrl-Z and fg, a debugger's all-stop), since the holder was stopped too.
TEST_F(ExitAndFork, AWaitBehindAHeldWriteCountsTimeNotSignalsAndNotAStopOfTheWholeHost) {
    struct Case {
        const char* name;
        bool intervalTimer;
        bool stopped;
    };
    const Case cases[] = {
        {"a signal every 5 ms", true, false},
        {"the host stopped for longer than the bound", false, true},
    };
    struct Run {
        TempDir dir;
        StartedProgram host{-1};
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        Run& r = *runs.emplace_back(std::make_unique<Run>());
        const std::string path = r.dir.path("log.html");
        Scenario steps = {{"init", path},
                          {"on-signal-hold", "USR1"},
                          {"signal-inside-next-write", "USR1", path},
                          {"log-on-a-thread", "held inside"},
                          {"wait-for-signal-handler"},
                          {"release-held-handler-when-file", r.dir.path("release")}};
        if (c.intervalTimer) steps.push_back({"interrupt-every-us", "5000"});
        steps.insert(steps.end(), {{"touch", r.dir.path("waiting")},
                                   {"log", "info", "waited"},
                                   {"join-logging-thread"},
                                   {"deinit"}});
        r.host = startProgram(hostCommandLine(steps), {}, r.dir.path("host.out"),
                              r.dir.path("host.err"));
    }
    // Side by side: each holds its write about a second of the time it runs.
    std::vector<std::future<void>> drivers;
    for (size_t i = 0; i < runs.size(); ++i) {
        drivers.push_back(std::async(std::launch::async, [&, i] {
            Run& r = *runs[i];
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(r.dir.path("waiting")); },
                                   "the waiter"));
            if (cases[i].stopped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                r.host.signal(SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(3500));
                r.host.signal(SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            std::ofstream(r.dir.path("release")).close();
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        drivers[i].get();
        Run& r = *runs[i];
        HostRun run;
        waitForProgram(r.host, run, 20);
        run.output = readFile(r.dir.path("host.out"));
        run.errors = readFile(r.dir.path("host.err"));
        EXPECT_TRUE(ranCleanly(run));
        EXPECT_EQ(messagesIn(r.dir.path("log.html")),
                  (std::vector<std::string>{"[INFO] held inside", "[INFO] waited"}));
    }
}

}  // namespace
}  // namespace daridav::test
