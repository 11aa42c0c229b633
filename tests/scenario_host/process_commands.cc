// The scenario host's commands of threads, forks, exits, children and loading.
#include <dirent.h>
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"
#include "support/load_messages.h"
#include "support/patience.h"

namespace scenario {
namespace {

pid_t ownChild = 0;

// Made before main, so destroyed after every exit handler registered since, the library's
// own among them: by then the log must be closed.
struct ClosedAtExitCheck {
    std::string path;
    ~ClosedAtExitCheck() {
        if (!path.empty() && !descriptorsOpenOn(path).empty()) {
            fail("log still open after the library's exit handler");
        }
    }
} closedAtExitCheck;

// What the exit handlers of "log-at-exit" log, the last registered first, as they run.
std::vector<std::string> textsLoggedAtExit;

void logAtExit() {
    library.LogInfo("%s", textsLoggedAtExit.back().c_str());
    textsLoggedAtExit.pop_back();
}

void logFromThreads(int threads, int records) {
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, records] {
            for (int record = 0; record < records; ++record) {
                library.LogInfo("thread %02d record %04d", thread, record);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Children of this process that have ended but were never waited for.
int zombieChildren() {
    int zombies = 0;
    DIR* processes = opendir("/proc");
    while (dirent* entry = readdir(processes)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // After the command name in parentheses: state, then parent pid.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        zombies += state == 'Z' && parent == getpid();
    }
    closedir(processes);
    return zombies;
}

void reapAnyChild(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void showWhileLogging() {
    std::vector<std::thread> workers;
    for (int thread = 0; thread < 4; ++thread) {
        workers.emplace_back([thread] {
            for (int record = 0; record < 200; ++record) {
                library.LogInfo("thread %02d record %04d", thread, record);
            }
        });
    }
    std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
    std::fflush(stdout);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void logForever(int thread) {
    for (long record = 0;; ++record) {
        library.LogInfo("thread %02d record %06ld", thread, record);
    }
}

// Threads log "thread TT record N", N counting up from 0, one record every interval, until
// the file stopFile exists; then each says on standard output how many it logged.
void logPacedUntil(int threads, int intervalMilliseconds, const std::string& stopFile) {
    std::atomic<bool> stop{false};
    std::vector<long> logged(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            for (long& record = logged[static_cast<size_t>(thread)]; !stop; ++record) {
                library.LogInfo("thread %02d record %04ld", thread, record);
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMilliseconds));
            }
        });
    }
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(60));
    while (access(stopFile.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail(stopFile + " never came");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    for (int thread = 0; thread < threads; ++thread) {
        std::printf("thread %02d logged %ld\n", thread, logged[static_cast<size_t>(thread)]);
    }
    std::fflush(stdout);
}

// Each thread logs its messages of the load test, in order, each through its own call.
void logLoad(int threads, long records) {
    const MessageCall calls[] = {library.LogMessage, library.LogInfo, library.LogWarn,
                                 library.LogError};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, records, &calls] {
            for (long index = 0; index < records; ++index) {
                const std::string message = daridav::test::loadMessage(thread, index);
                calls[daridav::test::loadMessageLevel(index)]("%s", message.c_str());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
}

void startLoggingForever(int threads) {
    for (int thread = 0; thread < threads; ++thread) {
        std::thread(logForever, thread).detach();
    }
}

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

void cancelALoggingThread() {
    pthread_t worker;
    pthread_create(
        &worker, nullptr,
        [](void*) -> void* {
            // The cancellation comes to pass at the host's own cancellation point.
            for (long record = 0;; ++record) {
                library.LogInfo("cancelled %06ld", record);
                pthread_testcancel();
            }
        },
        nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_cancel(worker);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    if (pthread_timedjoin_np(worker, nullptr, &deadline) != 0) fail("cancelled thread never ended");
}

// Only that one system call is refused, with that error, in this process and whatever it
// executes: clone3 with ENOSYS, as by many containers' seccomp profiles, for instance.
void refuseSystemCall(unsigned number, unsigned error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fail("cannot install the seccomp filter");
    }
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

// ShowLogFile, with the calling thread's signal mask compared before and after.
void showExpectingTheSameSignalMask() {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
    std::fflush(stdout);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&before, signal) != sigismember(&after, signal)) {
            fail("ShowLogFile changed the mask of signal " + std::to_string(signal));
        }
    }
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = readdir(tasks)) {
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t child; list >> child;) children.push_back(child);
    }
    closedir(tasks);
    return children;
}

// ShowLogFile while every child of this process is stopped as soon as it appears: the
// child that would report the opener's outcome never does. Nothing of it may stay.
void showWithTheIntermediateStopped() {
    const int descriptorsBefore = openDescriptors();
    std::atomic<bool> returned{false};
    // Signals for the process go to the thread that waits in ShowLogFile: the stopper starts
    // with all of them blocked.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread stopper([&returned] {
        while (!returned) {
            for (pid_t child : childrenOfThisProcess()) kill(child, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
    std::fflush(stdout);
    returned = true;
    stopper.join();
    if (openDescriptors() != descriptorsBefore) fail("ShowLogFile left a descriptor open");
}

}  // namespace

const CommandTable& processCommands() {
    static const auto* const table = new CommandTable{
        {"dlclose",
         {0,
          [](const Arguments&) {
              if (dlclose(library.handle) != 0) fail(dlerror());
              library = Library{};
          }}},
        {"dlopen", {0, [](const Arguments&) { loadLibrary(); }}},
        {"expect-unmapped",
         {0,
          [](const Arguments&) {
              if (libraryIsMapped()) fail("libdaridav.so is still mapped after dlclose");
          }}},
        {"threads",
         {2, [](const Arguments& a) { logFromThreads(std::stoi(a[0]), std::stoi(a[1])); }}},
        {"load", {2, [](const Arguments& a) { logLoad(std::stoi(a[0]), std::stol(a[1])); }}},
        {"log-forever", {1, [](const Arguments& a) { startLoggingForever(std::stoi(a[0])); }}},
        {"log-paced-until",
         {3, [](const Arguments& a) { logPacedUntil(std::stoi(a[0]), std::stoi(a[1]), a[2]); }}},
        {"show-while-logging", {0, [](const Arguments&) { showWhileLogging(); }}},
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
        {"set-program-name",  // the name the kernel gives the process, any bytes
         {1, [](const Arguments& a) { prctl(PR_SET_NAME, a[0].c_str()); }}},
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
        {"cancel-logging-thread", {0, [](const Arguments&) { cancelALoggingThread(); }}},
        {"wait-for-records",
         {1,
          [](const Arguments& a) {
              const auto giveUpAt = std::chrono::steady_clock::now() +
                                    std::chrono::seconds(daridav::test::stretchedSeconds(10));
              for (;;) {
                  std::ifstream log(a[0], std::ios::binary | std::ios::ate);
                  if (log && log.tellg() > 0) return;
                  if (std::chrono::steady_clock::now() > giveUpAt)
                      fail("nothing logged in " + a[0]);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }}},
        {"sleep",
         {1,
          [](const Arguments& a) {
              std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(a[0])));
          }}},
        {"exit", {0, [](const Arguments&) { std::exit(0); }}},
        {"print-and-exit",  // the text stays in stdout's buffer until exit flushes it
         {2,
          [](const Arguments& a) {
              std::printf("%s\n", a[0].c_str());
              std::exit(std::stoi(a[1]));
          }}},
        {"exit-from-thread",
         {0, [](const Arguments&) { std::thread([] { std::exit(0); }).join(); }}},
        {"kill", {0, [](const Arguments&) { kill(getpid(), SIGKILL); }}},
        {"log-at-exit",
         {1,
          [](const Arguments& a) {
              textsLoggedAtExit.push_back(a[0]);
              std::atexit(logAtExit);
          }}},
        {"show-expecting-the-same-signal-mask",
         {0, [](const Arguments&) { showExpectingTheSameSignalMask(); }}},
        {"show-with-the-intermediate-stopped",
         {0, [](const Arguments&) { showWithTheIntermediateStopped(); }}},
        {"fork-child-that-logs", {1, [](const Arguments& a) { forkChildThatLogs(a[0]); }}},
        {"ignore-sigchld", {0, [](const Arguments&) { signal(SIGCHLD, SIG_IGN); }}},
        {"reap-in-sigchld-handler",
         {0,
          [](const Arguments&) {
              struct sigaction action {};
              action.sa_handler = reapAnyChild;
              action.sa_flags = SA_RESTART;
              sigaction(SIGCHLD, &action, nullptr);
          }}},
        {"start-own-child",
         {0,
          [](const Arguments&) {
              ownChild = fork();
              if (ownChild == 0) _exit(7);
          }}},
        {"expect-own-child-unreaped",
         {0,
          [](const Arguments&) {
              int status = 0;
              if (waitpid(ownChild, &status, 0) != ownChild || WEXITSTATUS(status) != 7) {
                  fail("the host's own child was reaped by someone else");
              }
          }}},
        {"expect-no-zombies",
         {0,
          [](const Arguments&) {
              if (const int zombies = zombieChildren()) {
                  fail(std::to_string(zombies) + " zombie children");
              }
          }}},
        {"refuse-clone3", {0, [](const Arguments&) { refuseSystemCall(SYS_clone3, ENOSYS); }}},
        {"refuse-signalfd", {0, [](const Arguments&) { refuseSystemCall(SYS_signalfd4, EMFILE); }}},
        {"exec",
         {1,
          [](const Arguments& a) {
              std::fflush(stdout);
              execl(a[0].c_str(), a[0].c_str(), static_cast<char*>(nullptr));
              fail("cannot execute " + a[0]);
          }}},
        {"become-real-user",
         {1,
          [](const Arguments& a) {
              const uid_t real = static_cast<uid_t>(std::stoul(a[0]));
              if (setresuid(real, geteuid(), geteuid()) != 0) fail("setresuid refused");
          }}},
        {"expect-closed-at-exit", {1, [](const Arguments& a) { closedAtExitCheck.path = a[0]; }}},
    };
    return *table;
}

}  // namespace scenario
