// A host program for the tests: loads libdaridav.so with dlopen and runs the commands on its
// command line in order, one scenario per process; the table near the end lists them. A failed
// expectation prints "FAIL: ..." on standard output and exits with 3; standard error stays the
// library's alone.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocations.h"
#include "support/load_messages.h"

#ifdef DARIDAV_HOST_USES_LOG4CPP
#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#endif

namespace {

using MessageCall = void (*)(const char*, ...);

struct Library {
    void* handle = nullptr;
    int32_t (*InitLogFile)(const char*) = nullptr;
    MessageCall LogMessage = nullptr;
    MessageCall LogInfo = nullptr;
    MessageCall LogWarn = nullptr;
    MessageCall LogError = nullptr;
    intptr_t (*ShowLogFile)() = nullptr;
    void (*DeInitLogFile)() = nullptr;
};

Library library;

[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

template <typename Function>
void bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library.handle, name));
    if (function == nullptr) {
        fail(std::string("missing export ") + name);
    }
}

void loadLibrary() {
    library.handle = dlopen(DARIDAV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        fail(dlerror());
    }
    bind(library.InitLogFile, "InitLogFile");
    bind(library.LogMessage, "LogMessage");
    bind(library.LogInfo, "LogInfo");
    bind(library.LogWarn, "LogWarn");
    bind(library.LogError, "LogError");
    bind(library.ShowLogFile, "ShowLogFile");
    bind(library.DeInitLogFile, "DeInitLogFile");
}

MessageCall messageCall(const std::string& level) {
    if (level == "message") return library.LogMessage;
    if (level == "info") return library.LogInfo;
    if (level == "warn") return library.LogWarn;
    if (level == "error") return library.LogError;
    fail("unknown level " + level);
}

// How many of this process's descriptors are open on path.
int descriptorsOpenOn(const std::string& path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) {
        return 0;
    }
    int count = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            count += std::strcmp(target, wanted) == 0;
        }
    }
    closedir(descriptors);
    return count;
}

bool libraryIsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libdaridav.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string pathCheckedAtExit;
pid_t ownChild = 0;

void expectClosedAtExit() {
    if (descriptorsOpenOn(pathCheckedAtExit) != 0) {
        fail("log still open when the host's exit handler ran");
    }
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

// Waits for a child a bounded time; a child that hangs is killed and fails the host.
int waitWithDeadline(pid_t child, int seconds) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            fail("child " + std::to_string(child) + " hung");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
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

const std::map<std::string, int> kSignals = {
    {"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}, {"ALRM", SIGALRM}, {"CHLD", SIGCHLD}};

int signalNamed(const std::string& name) {
    const auto found = kSignals.find(name);
    if (found == kSignals.end()) fail("unknown signal " + name);
    return found->second;
}

volatile sig_atomic_t signalCounts[NSIG];

void countSignal(int signal) {
    signalCounts[signal] = signalCounts[signal] + 1;
}

// A handler without SA_RESTART, fired every interval: blocking calls return EINTR or short.
void interruptEvery(int microseconds) {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigaction(SIGALRM, &action, nullptr);
    const itimerval every{{0, microseconds}, {0, microseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// Only clone3 is refused, with ENOSYS, as by many containers' seccomp profiles.
void refuseClone3() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fail("cannot install the seccomp filter");
    }
}

// A pipe as the log, through /proc/self/fd, with the read end kept here.
int pipeReader = -1;

void initOnPipe(int capacity) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("no pipe");
    if (capacity > 0 && fcntl(ends[1], F_SETPIPE_SZ, capacity) < 0) fail("cannot size the pipe");
    pipeReader = ends[0];
    library.InitLogFile(("/proc/self/fd/" + std::to_string(ends[1])).c_str());
    close(ends[1]);
}

void drainPipeInto(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    fcntl(pipeReader, F_SETFL, O_NONBLOCK);
    char bytes[65536];
    ssize_t got;
    while ((got = read(pipeReader, bytes, sizeof bytes)) > 0) out.write(bytes, got);
}

// Runs this host again, as a program started by the host, to look at its descriptors.
void expectNotInherited(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "scenario_host", "expect-closed", path.c_str(), nullptr);
        _exit(127);
    }
    const int status = waitWithDeadline(child, 10);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("a program started by the host inherited the log's descriptor");
    }
}

// After "check-errno", every command that calls the library must leave errno as it was.
bool checkErrno = false;

// Runs the next call once for every allocation it makes, failing that one.
void failEachAllocationOf(const std::string& call, const std::string& argument) {
    for (long failing = 0; failing < 200; ++failing) {
        daridav::test::allocationsBeforeFailure = failing;
        if (call == "init") {
            library.InitLogFile(argument.c_str());
        } else {
            messageCall(call)("%s number %03ld", argument.c_str(), failing);
        }
        const bool everyAllocationTried = daridav::test::allocationsBeforeFailure >= 0;
        daridav::test::allocationsBeforeFailure = -1;
        if (everyAllocationTried) return;
    }
}

void expectSignalCount(const std::string& name, int expected) {
    const int arrived = signalCounts[signalNamed(name)];
    if (arrived != expected) {
        fail("SIG" + name + " arrived " + std::to_string(arrived) + " times, expected " +
             std::to_string(expected));
    }
}

#ifdef DARIDAV_HOST_USES_LOG4CPP
// The root category for "", or the host's own category of that name.
log4cpp::Category& hostCategory(const std::string& name) {
    return name.empty() ? log4cpp::Category::getRoot() : log4cpp::Category::getInstance(name);
}
#endif

using Arguments = std::vector<std::string>;

struct Command {
    size_t arguments;
    void (*run)(const Arguments&);
    bool callsTheLibrary = false;
};

// Every command of a scenario, with how many arguments it takes.
const std::map<std::string, Command>& commandTable() {
    static const std::map<std::string, Command> table = {
        // The library's own calls.
        {"init",
         {1,
          [](const Arguments& a) {
              const int32_t result = library.InitLogFile(a[0].c_str());
              if (result != 1) fail("InitLogFile returned " + std::to_string(result));
          },
          true}},
        {"init-null",
         {0,
          [](const Arguments&) {
              const int32_t result = library.InitLogFile(nullptr);
              if (result != 1) fail("InitLogFile(NULL) returned " + std::to_string(result));
          },
          true}},
        {"log", {2, [](const Arguments& a) { messageCall(a[0])(a[1].c_str()); }, true}},
        {"log-s",
         {3, [](const Arguments& a) { messageCall(a[0])(a[1].c_str(), a[2].c_str()); }, true}},
        {"log-null", {1, [](const Arguments& a) { messageCall(a[0])(nullptr); }, true}},
        // count messages: a four-digit number, a blank, then the body
        {"log-numbered",
         {3,
          [](const Arguments& a) {
              for (int i = 0; i < std::stoi(a[1]); ++i)
                  messageCall(a[0])("%04d %s", i, a[2].c_str());
          }}},
        {"deinit", {0, [](const Arguments&) { library.DeInitLogFile(); }, true}},
        {"show",
         {0,
          [](const Arguments&) {
              std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
              std::fflush(stdout);
          },
          true}},
        {"check-errno", {0, [](const Arguments&) { checkErrno = true; }}},
        {"fail-allocations-while",
         {2, [](const Arguments& a) { failEachAllocationOf(a[0], a[1]); }}},

        // Loading and unloading.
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

        // Threads, and the ways a process ends or forks.
        {"threads",
         {2, [](const Arguments& a) { logFromThreads(std::stoi(a[0]), std::stoi(a[1])); }}},
        {"load", {2, [](const Arguments& a) { logLoad(std::stoi(a[0]), std::stol(a[1])); }}},
        {"log-forever", {1, [](const Arguments& a) { startLoggingForever(std::stoi(a[0])); }}},
        {"show-while-logging", {0, [](const Arguments&) { showWhileLogging(); }}},
        {"fork-while-logging",
         {2, [](const Arguments& a) { forkWhileLogging(std::stoi(a[0]), a[1] == "child-logs"); }}},
        {"cancel-logging-thread", {0, [](const Arguments&) { cancelALoggingThread(); }}},
        // Waits, at most ten seconds, until the log at the path holds something.
        {"wait-for-records",
         {1,
          [](const Arguments& a) {
              const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
        {"exit-from-thread",
         {0, [](const Arguments&) { std::thread([] { std::exit(0); }).join(); }}},
        {"kill", {0, [](const Arguments&) { kill(getpid(), SIGKILL); }}},

        // Descriptors and files.
        {"expect-open",
         {1,
          [](const Arguments& a) {
              if (descriptorsOpenOn(a[0]) == 0) fail(a[0] + " is not open");
          }}},
        {"expect-closed",
         {1,
          [](const Arguments& a) {
              if (descriptorsOpenOn(a[0]) != 0) fail(a[0] + " is still open");
          }}},
        {"expect-closed-at-exit",
         {1,
          [](const Arguments& a) {
              pathCheckedAtExit = a[0];
              std::atexit(expectClosedAtExit);
          }}},
        {"expect-not-inherited", {1, [](const Arguments& a) { expectNotInherited(a[0]); }}},
        {"limit-file-size",
         {1,
          [](const Arguments& a) {
              const rlim_t bytes = std::stoul(a[0]);
              const rlimit limit{bytes, bytes};
              setrlimit(RLIMIT_FSIZE, &limit);
          }}},
        {"init-pipe", {1, [](const Arguments& a) { initOnPipe(std::stoi(a[0])); }}},
        {"drain-pipe", {1, [](const Arguments& a) { drainPipeInto(a[0]); }}},
        {"close-pipe-reader", {0, [](const Arguments&) { close(pipeReader); }}},

        // Signals and children.
        {"count-signal",
         {1,
          [](const Arguments& a) {
              struct sigaction action {};
              action.sa_handler = countSignal;
              sigaction(signalNamed(a[0]), &action, nullptr);
          }}},
        {"expect-signal-count",
         {2, [](const Arguments& a) { expectSignalCount(a[0], std::stoi(a[1])); }}},
        {"raise", {1, [](const Arguments& a) { raise(signalNamed(a[0])); }}},
        {"block-signal",
         {1,
          [](const Arguments& a) {
              sigset_t only;
              sigemptyset(&only);
              sigaddset(&only, signalNamed(a[0]));
              pthread_sigmask(SIG_BLOCK, &only, nullptr);
          }}},
        {"expect-signal-pending",
         {1,
          [](const Arguments& a) {
              sigset_t pending;
              sigpending(&pending);
              if (!sigismember(&pending, signalNamed(a[0]))) fail("the host's signal was lost");
          }}},
        {"interrupt-every-us", {1, [](const Arguments& a) { interruptEvery(std::stoi(a[0])); }}},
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
        {"refuse-clone3", {0, [](const Arguments&) { refuseClone3(); }}},
        // Real user and effective user differ, as in a setuid program.
        {"become-real-user",
         {1,
          [](const Arguments& a) {
              const uid_t real = static_cast<uid_t>(std::stoul(a[0]));
              if (setresuid(real, geteuid(), geteuid()) != 0) fail("setresuid refused");
          }}},

#ifdef DARIDAV_HOST_USES_LOG4CPP
        // The host's own use of log4cpp.
        {"host-appender",  // on the host's category, or on the root for ""
         {2,
          [](const Arguments& a) {
              auto* appender = new log4cpp::FileAppender("host", a[1]);
              auto* layout = new log4cpp::PatternLayout();
              layout->setConversionPattern("%m%n");
              appender->setLayout(layout);
              hostCategory(a[0]).addAppender(appender);
          }}},
        {"host-reopen-all",
         {0,
          [](const Arguments&) {
              if (!log4cpp::Appender::reopenAll()) fail("reopenAll failed");
          }}},
        {"host-root-priority",
         {1, [](const Arguments& a) { log4cpp::Category::setRootPriority(std::stoi(a[0])); }}},
        {"host-log",
         {2, [](const Arguments& a) { hostCategory(a[0]).log(log4cpp::Priority::EMERG, a[1]); }}},
#endif
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    loadLibrary();
    const Arguments words(argv + 1, argv + argc);
    for (size_t next = 0; next < words.size();) {
        const std::string& name = words[next++];
        const auto found = commandTable().find(name);
        if (found == commandTable().end()) fail("unknown command " + name);
        const Command& command = found->second;
        if (words.size() - next < command.arguments) {
            fail(name + " takes " + std::to_string(command.arguments) + " arguments");
        }
        const Arguments arguments(words.begin() + static_cast<long>(next),
                                  words.begin() + static_cast<long>(next + command.arguments));
        next += command.arguments;
        const bool errnoChecked = checkErrno && command.callsTheLibrary;
        if (errnoChecked) errno = EDOM;
        command.run(arguments);
        if (errnoChecked && errno != EDOM) {
            fail(name + " changed errno to " + std::to_string(errno));
        }
    }
    return 0;
}
