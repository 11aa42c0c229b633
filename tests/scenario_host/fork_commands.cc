// The scenario host's commands of forks: while threads log, from fork handlers, and children
// that log.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"
#include "support/patience.h"

namespace scenario {
namespace {

// Forks while other threads log. Each child logs once (or not at all) and exits, which runs
// the library's exit hook.
void forkWhileLogging(int forks, bool childLogs) {
    for (int i = 0; i < forks; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            if (childLogs) library.LogInfo("child %02d", i);
            std::exit(0);
        }
        const int status = waitWithDeadline(child, 10);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail("child " + std::to_string(i) + " did not exit cleanly");
        }
    }
}

// Numbered records from threads, while this thread forks again and again; each child
// exits at once.
void forkWhileThreadsLog(int forks, int threads, int records) {
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, records, &started] {
            started++;
            for (int record = 0; record < records; ++record) {
                library.LogInfo("thread %02d record %04d", thread, record);
            }
        });
    }
    while (started < threads) std::this_thread::yield();
    for (int i = 0; i < forks; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitWithDeadline(child, 10);
    }
    for (std::thread& worker : workers) worker.join();
}

// Fork handlers that log from the forking thread; registered before the library is loaded,
// they run inside the library's own: prepare after it, parent and child before it.
void logInForkHandlers() {
    pthread_atfork([] { library.LogInfo("prepare"); }, [] { library.LogInfo("parent"); },
                   [] { library.LogInfo("child"); });
}

// "watch-the-log-during-forks", registered before the library's fork handlers so that it
// runs after them, once the fork has closed the library's gate: when another thread than
// this one forks, it lets this thread log, and the log must not grow while the fork goes on.
std::string logWatchedDuringForks;
pid_t threadHeldBackByForks = 0;
std::atomic<bool> forkUnderWay{false};

void watchTheLogDuringForks(const std::string& log) {
    logWatchedDuringForks = log;
    threadHeldBackByForks = gettid();
    pthread_atfork(
        [] {
            if (gettid() == threadHeldBackByForks) return;
            const auto sizeBefore = std::filesystem::file_size(logWatchedDuringForks);
            forkUnderWay = true;
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::seconds(daridav::test::stretchedSeconds(1));
            while (std::chrono::steady_clock::now() < until) {
                if (std::filesystem::file_size(logWatchedDuringForks) != sizeBefore) {
                    fail("a thread logged while another thread forked");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        nullptr, nullptr);
}

void logWhileAnotherThreadForks(const std::string& text) {
    std::thread forking([] {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitWithDeadline(child, 10);
    });
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
    while (!forkUnderWay) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the other thread never forked");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    library.LogInfo("%s", text.c_str());
    forking.join();
}

// Forks a child that logs once and exits; its pid goes to standard output.
void forkChildThatLogs(const std::string& text) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        library.LogInfo("%s", text.c_str());
        _exit(0);
    }
    std::printf("child=%ld\n", static_cast<long>(child));
    std::fflush(stdout);
    const int status = waitWithDeadline(child, 20);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the child did not exit cleanly");
}

// Forks a child that logs once, closes the log and exits as a program does; its pid goes to
// standard output.
void forkChildThatLogsAndCloses(const std::string& text) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        library.LogInfo("%s", text.c_str());
        library.DeInitLogFile();
        std::exit(0);
    }
    std::printf("child=%ld\n", static_cast<long>(child));
    std::fflush(stdout);
    const int status = waitWithDeadline(child, 20);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the child did not exit cleanly");
}

// The sockets among this process's descriptors.
int openSockets() {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
}

// Whether the thread is inside a sendmsg that waits, as the kernel tells.
bool waitsInSendmsg(pid_t thread) {
    std::FILE* file =
        std::fopen(("/proc/self/task/" + std::to_string(thread) + "/syscall").c_str(), "r");
    if (file == nullptr) return false;
    long number = -1;
    const bool read = std::fscanf(file, "%ld", &number) == 1;
    std::fclose(file);
    return read && number == SYS_sendmsg;
}

// Forks while another thread closes the log and waits there for room, a bounded time, to
// tell a stopped listener of its drops. The child, whose only thread is the forking one,
// unloads the library: every socket of the library's is closed, none kept for a send
// that will never end in the child.
void forkWhileAnotherThreadReportsDrops() {
    std::atomic<pid_t> reporter{0};
    std::thread reporting([&] {
        reporter = static_cast<pid_t>(syscall(SYS_gettid));
        library.DeInitLogFile();
    });
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
    while (reporter == 0 || !waitsInSendmsg(reporter)) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the report never waited");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dlclose(library.handle) != 0) _exit(2);
        _exit(openSockets() == 0 ? 0 : 1);
    }
    const int status = waitWithDeadline(child, 10);
    reporting.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("the child kept a socket of the library's after unloading it");
    }
}

}  // namespace

const CommandTable& forkCommands() {
    static const auto* const table = new CommandTable{
        {"fork-while-logging",
         {2, [](const Arguments& a) { forkWhileLogging(std::stoi(a[0]), a[1] == "child-logs"); }}},
        {"fork-while-threads-log",
         {3,
          [](const Arguments& a) {
              forkWhileThreadsLog(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]));
          }}},
        {"log-in-fork-handlers", {0, [](const Arguments&) { logInForkHandlers(); }}},
        {"watch-the-log-during-forks",
         {1, [](const Arguments& a) { watchTheLogDuringForks(a[0]); }}},
        {"log-while-another-thread-forks",
         {1, [](const Arguments& a) { logWhileAnotherThreadForks(a[0]); }}},
        {"log-before-forks",
         {0,
          [](const Arguments&) {
              pthread_atfork([] { library.LogInfo("prepare"); }, nullptr, nullptr);
          }}},
        {"fork-and-wait",
         {0,
          [](const Arguments&) {
              const pid_t child = fork();
              if (child == 0) _exit(0);
              waitWithDeadline(child, 10);
          }}},
        {"fork-child-that-logs", {1, [](const Arguments& a) { forkChildThatLogs(a[0]); }}},
        {"fork-while-another-thread-reports-drops",
         {0, [](const Arguments&) { forkWhileAnotherThreadReportsDrops(); }}},
        {"fork-child-that-logs-and-closes",
         {1, [](const Arguments& a) { forkChildThatLogsAndCloses(a[0]); }}},
    };
    return *table;
}

}  // namespace scenario
