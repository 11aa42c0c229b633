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
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// What each of this process's descriptors is open on, as /proc names it.
std::map<int, std::string> openDescriptorTargets() {
    std::map<int, std::string> targets;
    DIR* descriptors = opendir("/proc/self/fd");
    const int own = dirfd(descriptors);
    while (dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        const int fd = std::atoi(entry->d_name);
        if (length > 0 && fd != own) targets[fd] = std::string(target, length);
    }
    closedir(descriptors);
    return targets;
}

// The descriptors open on path, in order.
std::vector<int> descriptorsOpenOn(const std::string& path) {
    char wanted[PATH_MAX];
    std::vector<int> open;
    if (realpath(path.c_str(), wanted) == nullptr) return open;
    for (const auto& [fd, target] : openDescriptorTargets()) {
        if (target == wanted) open.push_back(fd);
    }
    return open;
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

const std::map<std::string, int> kSignals = {{"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ},
                                             {"ALRM", SIGALRM}, {"CHLD", SIGCHLD},
                                             {"USR1", SIGUSR1}, {"TERM", SIGTERM}};

int signalNamed(const std::string& name) {
    const auto found = kSignals.find(name);
    if (found == kSignals.end()) fail("unknown signal " + name);
    return found->second;
}

// Lock-free atomics, so that handlers on several threads may count at once.
std::atomic<int> signalCounts[NSIG];

void countSignal(int signal) {
    signalCounts[signal]++;
}

// A handler without SA_RESTART, fired every interval: blocking calls return EINTR or short.
void interruptEvery(int microseconds) {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigaction(SIGALRM, &action, nullptr);
    const itimerval every{{0, microseconds}, {0, microseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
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

// A thread held inside a message call: its record, a text of line feeds that the file
// stores as twice as many bytes, is larger than the pipe and than what a pipe writes in one
// piece, so once the pipe is full the thread is inside log4cpp, writing the rest for at
// most the second that a record waits for room.
const std::string stalledText(2040, '\n');

// The one extra thread that logs once: after its call it reaches a cancellation point of its
// own. Its text is made before it starts, so that a cancelled thread's frame keeps no locals
// of its own, which AddressSanitizer would otherwise find poisoned when it tears it down.
pthread_t loggingThread;
std::string loggingThreadText;
std::atomic<bool> loggingThreadReturned{false};
bool loggingThreadCancelled = false;
// The thread ends only once it is joined: a thread that ended before a fork leaves its stack
// to the child's C library, which ThreadSanitizer mistakes for a race with that thread.
std::atomic<bool> loggingThreadMayEnd{false};

// Not cancelled here, at the nap's cancellation point, but at the thread's own one after it.
void waitUntilTheLoggingThreadMayEnd() {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loggingThreadMayEnd && std::chrono::steady_clock::now() < giveUpAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_setcancelstate(previous, nullptr);
}

void logOnAThread(const std::string& text) {
    loggingThreadText = text;
    pthread_create(
        &loggingThread, nullptr,
        [](void*) -> void* {
            library.LogInfo("%s", loggingThreadText.c_str());
            loggingThreadReturned = true;
            waitUntilTheLoggingThreadMayEnd();
            pthread_testcancel();
            return nullptr;
        },
        nullptr);
}

void joinTheLoggingThread() {
    loggingThreadMayEnd = true;
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 20;
    void* result = nullptr;
    if (pthread_timedjoin_np(loggingThread, &result, &deadline) != 0)
        fail("the thread never ended");
    if (loggingThreadCancelled && result != PTHREAD_CANCELED) {
        fail("the cancellation never came to pass");
    }
}

void stallACallOnThePipe() {
    int capacity = fcntl(pipeReader, F_GETPIPE_SZ);
    logOnAThread(stalledText);
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int queued = 0; queued < capacity; ioctl(pipeReader, FIONREAD, &queued)) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the pipe never filled");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Reads the pipe into path until the logging thread's call has returned and nothing is
// left, then joins the thread.
void drainStalledPipeInto(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    fcntl(pipeReader, F_SETFL, O_NONBLOCK);
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char bytes[65536];
    for (;;) {
        const bool returned = loggingThreadReturned;
        const ssize_t got = read(pipeReader, bytes, sizeof bytes);
        if (got > 0) {
            out.write(bytes, got);
        } else if (returned) {
            break;
        } else if (std::chrono::steady_clock::now() > giveUpAt) {
            fail("the stalled call never returned");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    joinTheLoggingThread();
}

std::string textLoggedBySignalHandler;
int statusOfExitInSignalHandler = 0;
std::atomic<int> signalHandlersEntered{0};
std::atomic<bool> heldHandlerReleased{false};

void logInSignalHandler(int) {
    signalHandlersEntered++;
    library.LogWarn("%s", textLoggedBySignalHandler.c_str());
}

void exitInSignalHandler(int) {
    signalHandlersEntered++;
    std::printf("the handler calls exit\n");
    std::exit(statusOfExitInSignalHandler);
}

// Keeps its thread where the signal found it until released, at most twenty seconds.
void holdInSignalHandler(int) {
    signalHandlersEntered++;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!heldHandlerReleased && std::chrono::steady_clock::now() < giveUpAt) {
        const timespec nap{0, 1'000'000};
        nanosleep(&nap, nullptr);
    }
}

void onSignal(const std::string& name, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(signalNamed(name), &action, nullptr);
}

void waitForTheSignalHandler() {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signalHandlersEntered == 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the signal handler never ran");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Fault injection into the library's record writes. The host exports this write() (see
// CMakeLists.txt), and the library's calls bind to it before the C library's: writes to
// the descriptor named are interrupted, cut short or refused as the mode says; or the next
// one, made inside log4cpp with its lock held, first sends the writing thread a signal or
// cancels it at a cancellation point, as a write may be.
enum class WriteFault { none, interruptEach, fiveBytesAtATime, refuseNext, signalNext, cancelNext };
std::atomic<int> faultyDescriptor{-1};
std::atomic<WriteFault> writeFault{WriteFault::none};
std::atomic<bool> interruptedLast{false};
int signalInsideWrite = 0;

void injectWriteFaults(const std::string& mode, const std::string& path) {
    const std::map<std::string, WriteFault> modes = {
        {"interrupt-each", WriteFault::interruptEach},
        {"five-bytes-at-a-time", WriteFault::fiveBytesAtATime},
        {"refuse-next", WriteFault::refuseNext},
        {"signal-next", WriteFault::signalNext},
        {"cancel-next", WriteFault::cancelNext}};
    const auto found = modes.find(mode);
    if (found == modes.end()) fail("unknown write fault " + mode);
    const std::vector<int> open = descriptorsOpenOn(path);
    if (open.empty()) fail(path + " is not open");
    const int fd = open.front();
    writeFault = found->second;
    faultyDescriptor = fd;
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

// Many long texts at once, more than the channel's queue holds while nobody reads.
void logBurst(int count) {
    const std::string filler(1000, 'b');
    for (int i = 0; i < count; ++i) library.LogInfo("burst %05d %s", i, filler.c_str());
}

// Descriptors opened on /dev/null to take every number left under a lowered limit, so that
// nothing else can be opened until they are let go.
std::vector<int> descriptorsHeld;

void useUpDescriptors() {
    const rlimit low{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) fail("cannot lower the descriptor limit");
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        descriptorsHeld.push_back(fd);
}

void letDescriptorsGo() {
    for (int fd : descriptorsHeld) close(fd);
    descriptorsHeld.clear();
}

int openDescriptors() {
    return static_cast<int>(openDescriptorTargets().size());
}

// Loads the library, opens a log, logs and unloads it, cycles times: nothing of it may stay.
void reloadCycles(int cycles, const std::string& path) {
    const auto cycle = [&path] {
        loadLibrary();
        library.InitLogFile(path.c_str());
        library.LogInfo("loaded");
        if (dlclose(library.handle) != 0) fail(dlerror());
        library = Library{};
    };
    if (dlclose(library.handle) != 0) fail(dlerror());
    // The first cycles make what the C library and the loader keep once made.
    const int warmUp = 20;
    for (int i = 0; i < warmUp; ++i) cycle();
    const int descriptorsBefore = openDescriptors();
    const size_t heapBefore = mallinfo2().uordblks;
    for (int i = warmUp; i < cycles; ++i) cycle();
    const int descriptorsAfter = openDescriptors();
    const size_t heapAfter = mallinfo2().uordblks;
    if (descriptorsAfter != descriptorsBefore) {
        fail(std::to_string(descriptorsAfter - descriptorsBefore) + " descriptors more after " +
             std::to_string(cycles - warmUp) + " reloads");
    }
    // A few bytes a cycle would add up to this; noise of the C library stays far below.
    const size_t allowed = 16 * 1024;
    if (heapAfter > heapBefore + allowed) {
        fail(std::to_string(heapAfter - heapBefore) + " bytes more on the heap after " +
             std::to_string(cycles - warmUp) + " reloads");
    }
    loadLibrary();
}

// Fails when standard input, output or error is open.
void expectStandardStreamsClosed(const std::string& when) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) fail("descriptor " + std::to_string(fd) + " is open " + when);
    }
}

// ShowLogFile on another thread, with the standard streams looked at until it returns. A
// descriptor is made where the lowest number is free and moved from there at once, so only
// one that stays a while counts: the wait for the opener's outcome lasts far longer.
void showWhileWatchingStandardStreams() {
    std::atomic<bool> returned{false};
    std::thread show([&returned] {
        library.ShowLogFile();
        returned = true;
    });
    const auto longestGlimpse = std::chrono::milliseconds(50);
    auto closedLastAt = std::chrono::steady_clock::now();
    while (!returned) {
        bool anyOpen = false;
        for (int fd = 0; fd <= 2; ++fd) anyOpen |= fcntl(fd, F_GETFD) >= 0;
        const auto now = std::chrono::steady_clock::now();
        if (!anyOpen) closedLastAt = now;
        if (now - closedLastAt > longestGlimpse)
            fail("a standard stream is open while ShowLogFile runs");
    }
    show.join();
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

// Runs this host again, as a program started by the host, to look at its descriptors: a
// command of its own and its argument, if any.
void expectNotInherited(const char* command, const char* argument, const std::string& what) {
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "scenario_host", command, argument, nullptr);
        _exit(127);
    }
    const int status = waitWithDeadline(child, 10);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("a program started by the host inherited " + what);
    }
}

int socketsOpen() {
    int sockets = 0;
    for (const auto& [fd, target] : openDescriptorTargets())
        sockets += target.rfind("socket:", 0) == 0;
    return sockets;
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

// Every command of a scenario, with how many arguments it takes. Never destroyed: a signal
// handler's exit() may run the static destructors while main still reads it.
const std::map<std::string, Command>& commandTable() {
    static const auto* const table = new std::map<std::string, Command>{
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
        {"fork-while-threads-log",
         {3,
          [](const Arguments& a) {
              forkWhileThreadsLog(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]));
          }}},
        {"log-in-fork-handlers", {0, [](const Arguments&) { logInForkHandlers(); }}},
        {"fork-and-wait",
         {0,
          [](const Arguments&) {
              const pid_t child = fork();
              if (child == 0) _exit(0);
              waitWithDeadline(child, 10);
          }}},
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
              if (descriptorsOpenOn(a[0]).empty()) fail(a[0] + " is not open");
          }}},
        {"expect-closed",
         {1,
          [](const Arguments& a) {
              if (!descriptorsOpenOn(a[0]).empty()) fail(a[0] + " is still open");
          }}},
        {"expect-closed-at-exit", {1, [](const Arguments& a) { closedAtExitCheck.path = a[0]; }}},
        {"log-at-exit",
         {1,
          [](const Arguments& a) {
              textsLoggedAtExit.push_back(a[0]);
              std::atexit(logAtExit);
          }}},
        {"use-up-descriptors", {0, [](const Arguments&) { useUpDescriptors(); }}},
        {"let-descriptors-go", {0, [](const Arguments&) { letDescriptorsGo(); }}},
        {"reload-cycles", {2, [](const Arguments& a) { reloadCycles(std::stoi(a[0]), a[1]); }}},
        {"close-standard-streams",
         {0,
          [](const Arguments&) {
              for (int fd = 0; fd <= 2; ++fd) close(fd);
          }}},
        {"expect-standard-streams-closed",
         {0, [](const Arguments&) { expectStandardStreamsClosed("after the calls"); }}},
        {"show-expecting-the-same-signal-mask",
         {0, [](const Arguments&) { showExpectingTheSameSignalMask(); }}},
        {"show-with-the-intermediate-stopped",
         {0, [](const Arguments&) { showWithTheIntermediateStopped(); }}},
        {"ignore-signal", {1, [](const Arguments& a) { signal(signalNamed(a[0]), SIG_IGN); }}},
        {"show-while-watching-standard-streams",
         {0, [](const Arguments&) { showWhileWatchingStandardStreams(); }}},
        {"expect-not-inherited",
         {1,
          [](const Arguments& a) {
              expectNotInherited("expect-closed", a[0].c_str(), "the log's descriptor");
          }}},
        {"expect-channel-not-inherited",
         {0,
          [](const Arguments&) {
              expectNotInherited("expect-no-sockets", nullptr, "the channel's socket");
          }}},
        {"expect-no-sockets",
         {0,
          [](const Arguments&) {
              if (socketsOpen() != 0) fail("a socket is open");
          }}},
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
        {"stall-call-on-pipe", {0, [](const Arguments&) { stallACallOnThePipe(); }}},
        {"drain-stalled-pipe", {1, [](const Arguments& a) { drainStalledPipeInto(a[0]); }}},
        {"on-signal-log",
         {2,
          [](const Arguments& a) {
              textLoggedBySignalHandler = a[1];
              onSignal(a[0], logInSignalHandler);
          }}},
        {"on-signal-exit",
         {2,
          [](const Arguments& a) {
              statusOfExitInSignalHandler = std::stoi(a[1]);
              // A buffer of its own, so that the handler's printf allocates none.
              static char outputBuffer[BUFSIZ];
              std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
              onSignal(a[0], exitInSignalHandler);
          }}},
        {"on-signal-hold", {1, [](const Arguments& a) { onSignal(a[0], holdInSignalHandler); }}},
        {"release-held-handler", {0, [](const Arguments&) { heldHandlerReleased = true; }}},
        {"wait-for-signal-handler", {0, [](const Arguments&) { waitForTheSignalHandler(); }}},
        {"signal-inside-next-write",
         {2,
          [](const Arguments& a) {
              signalInsideWrite = signalNamed(a[0]);
              injectWriteFaults("signal-next", a[1]);
          }}},
        {"log-on-a-thread", {1, [](const Arguments& a) { logOnAThread(a[0]); }}},
        {"join-logging-thread", {0, [](const Arguments&) { joinTheLoggingThread(); }}},
        {"inject-write-faults", {2, [](const Arguments& a) { injectWriteFaults(a[0], a[1]); }}},
        {"fork-child-that-logs", {1, [](const Arguments& a) { forkChildThatLogs(a[0]); }}},
        {"log-burst", {1, [](const Arguments& a) { logBurst(std::stoi(a[0])); }}},
        {"touch", {1, [](const Arguments& a) { std::ofstream(a[0]).close(); }}},
        {"wait-for-file",
         {1,
          [](const Arguments& a) {
              const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (access(a[0].c_str(), F_OK) != 0) {
                  if (std::chrono::steady_clock::now() > giveUpAt) fail(a[0] + " never came");
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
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
        {"refuse-clone3", {0, [](const Arguments&) { refuseSystemCall(SYS_clone3, ENOSYS); }}},
        {"refuse-signalfd",
         {0, [](const Arguments&) { refuseSystemCall(SYS_signalfd4, EMFILE); }}},
        // Becomes that program, run without arguments.
        {"exec",
         {1,
          [](const Arguments& a) {
              std::fflush(stdout);
              execl(a[0].c_str(), a[0].c_str(), static_cast<char*>(nullptr));
              fail("cannot execute " + a[0]);
          }}},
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
    return *table;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    if (fd == faultyDescriptor.load()) {
        switch (writeFault.load()) {
            case WriteFault::interruptEach:
                if (!interruptedLast.exchange(true)) {
                    errno = EINTR;
                    return -1;
                }
                interruptedLast = false;
                break;
            case WriteFault::fiveBytesAtATime:
                size = std::min<size_t>(size, 5);
                break;
            case WriteFault::refuseNext:
                writeFault = WriteFault::none;
                errno = ENOSPC;
                return -1;
            case WriteFault::signalNext:
                writeFault = WriteFault::none;
                pthread_kill(pthread_self(), signalInsideWrite);
                break;
            case WriteFault::cancelNext:
                writeFault = WriteFault::none;
                loggingThreadCancelled = true;
                pthread_cancel(pthread_self());
                pthread_testcancel();
                break;
            case WriteFault::none:
                break;
        }
    }
    return syscall(SYS_write, fd, bytes, size);
}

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
