// The scenario host's commands of descriptors, files, pipes and the faults of writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"
#include "support/patience.h"

namespace scenario {
namespace {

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
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(20));
    while (!loggingThreadMayEnd && std::chrono::steady_clock::now() < giveUpAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_setcancelstate(previous, nullptr);
}

// A thread whose cancellation is asynchronous may be stopped anywhere outside our calls.
bool loggingThreadCancelsAsynchronously = false;

void logOnAThread(const std::string& text, bool asynchronously = false) {
    loggingThreadText = text;
    loggingThreadCancelsAsynchronously = asynchronously;
    pthread_create(
        &loggingThread, nullptr,
        [](void*) -> void* {
            if (loggingThreadCancelsAsynchronously) {
                pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
            }
            library.LogInfo("%s", loggingThreadText.c_str());
            pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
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
    // A cancellation acted on as soon as the call gives the thread's cancellation back
    // (asynchronous) ends it before it returns to us, and glibc then leaves its result null.
    if (loggingThreadCancelled && result != PTHREAD_CANCELED && loggingThreadReturned) {
        fail("the cancellation never came to pass");
    }
}

void stallACallOnThePipe() {
    int capacity = fcntl(pipeReader, F_GETPIPE_SZ);
    logOnAThread(stalledText);
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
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
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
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

// Fault injection into the library's record writes. The host exports this write() (see
// CMakeLists.txt), and the library's calls bind to it before the C library's: writes to
// the descriptor named are interrupted, cut short or refused as the mode says; or the next
// one, made inside log4cpp with its lock held, first sends the writing thread a signal or
// cancels it at a cancellation point, as a write may be.
enum class WriteFault {
    none,
    interruptEach,
    fiveBytesAtATime,
    refuseNext,
    cutNext,
    refuseTheRest,
    signalNext,
    cancelNext,
    blockNext,
    trickle
};
std::atomic<int> faultyDescriptor{-1};
std::atomic<WriteFault> writeFault{WriteFault::none};
std::atomic<bool> interruptedLast{false};
// Room for a hundred bytes every 300 ms on the trickling descriptor, as a slow reader gives.
constexpr std::chrono::milliseconds kTricklePause{300};
std::atomic<int64_t> trickleRoomAt{0};

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
int signalInsideWrite = 0;
std::atomic<bool> loggingThreadBlocked{false};

// Opens of this path fail with this errno, until "let-opens-go".
std::string refusedPath;
std::atomic<int> openRefusal{0};

void injectWriteFaults(const std::string& mode, const std::string& path) {
    const std::map<std::string, WriteFault> modes = {
        {"interrupt-each", WriteFault::interruptEach},
        {"five-bytes-at-a-time", WriteFault::fiveBytesAtATime},
        {"refuse-next", WriteFault::refuseNext},
        // Half of the next write gets through, and the disk is full for the rest.
        {"cut-next", WriteFault::cutNext},
        {"signal-next", WriteFault::signalNext},
        {"cancel-next", WriteFault::cancelNext},
        // The next write never returns, as one to a hung network file system.
        {"block-next", WriteFault::blockNext},
        // Room for a hundred bytes every 300 ms, and none in between, as a slow reader gives.
        {"trickle", WriteFault::trickle}};
    const auto found = modes.find(mode);
    if (found == modes.end()) fail("unknown write fault " + mode);
    const std::vector<int> open = descriptorsOpenOn(path);
    if (open.empty()) fail(path + " is not open");
    const int fd = open.front();
    writeFault = found->second;
    faultyDescriptor = fd;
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
// The standard streams that "close-standard-streams" closed.
std::vector<int> closedStreams;

void closeStandardStreams(const std::string& which) {
    for (const char stream : which) {
        closedStreams.push_back(stream - '0');
        close(closedStreams.back());
    }
}

void expectStandardStreamsClosed(const std::string& when) {
    for (const int fd : closedStreams) {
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
        for (const int fd : closedStreams) anyOpen |= fcntl(fd, F_GETFD) >= 0;
        const auto now = std::chrono::steady_clock::now();
        if (!anyOpen) closedLastAt = now;
        if (now - closedLastAt > longestGlimpse)
            fail("a closed standard stream is open while ShowLogFile runs");
    }
    show.join();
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

// Until the listeners have read every packet sent on the host's sockets: what the host sent
// is in their hands then, none of it still queued in the kernel.
void waitUntilSocketsAreRead() {
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
    for (;;) {
        int unread = 0;
        for (const auto& [fd, target] : openDescriptorTargets()) {
            int queued = 0;
            if (target.rfind("socket:", 0) == 0 && ioctl(fd, SIOCOUTQ, &queued) == 0) {
                unread += queued;
            }
        }
        if (unread == 0) return;
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the listeners never read");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

const CommandTable& fileCommands() {
    static const auto* const table = new CommandTable{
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
        {"use-up-descriptors", {0, [](const Arguments&) { useUpDescriptors(); }}},
        {"let-descriptors-go", {0, [](const Arguments&) { letDescriptorsGo(); }}},
        {"reload-cycles", {2, [](const Arguments& a) { reloadCycles(std::stoi(a[0]), a[1]); }}},
        {"close-standard-streams",  // those of the digits given: 012 for all three
         {1, [](const Arguments& a) { closeStandardStreams(a[0]); }}},
        {"expect-standard-streams-closed",
         {0, [](const Arguments&) { expectStandardStreamsClosed("after the calls"); }}},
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
        {"wait-until-sockets-are-read", {0, [](const Arguments&) { waitUntilSocketsAreRead(); }}},
        {"expect-no-sockets",
         {0,
          [](const Arguments&) {
              if (socketsOpen() != 0) fail("a socket is open");
          }}},
        {"limit-file-size",  // the soft limit, which the kernel enforces; the hard one stays
         {1,
          [](const Arguments& a) {
              rlimit limit{};
              getrlimit(RLIMIT_FSIZE, &limit);
              limit.rlim_cur = std::stoul(a[0]);
              if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("cannot limit the file size");
          }}},
        {"init-pipe", {1, [](const Arguments& a) { initOnPipe(std::stoi(a[0])); }}},
        {"drain-pipe", {1, [](const Arguments& a) { drainPipeInto(a[0]); }}},
        {"close-pipe-reader", {0, [](const Arguments&) { close(pipeReader); }}},
        {"stall-call-on-pipe", {0, [](const Arguments&) { stallACallOnThePipe(); }}},
        {"drain-stalled-pipe", {1, [](const Arguments& a) { drainStalledPipeInto(a[0]); }}},
        {"signal-inside-next-write",
         {2,
          [](const Arguments& a) {
              signalInsideWrite = signalNamed(a[0]);
              injectWriteFaults("signal-next", a[1]);
          }}},
        {"inject-write-faults", {2, [](const Arguments& a) { injectWriteFaults(a[0], a[1]); }}},
        {"refuse-opens-of",  // EMFILE, ENFILE or ENOMEM
         {2,
          [](const Arguments& a) {
              refusedPath = a[0];
              openRefusal = a[1] == "EMFILE" ? EMFILE : a[1] == "ENFILE" ? ENFILE : ENOMEM;
          }}},
        {"let-opens-go", {0, [](const Arguments&) { openRefusal = 0; }}},
        {"touch", {1, [](const Arguments& a) { std::ofstream(a[0]).close(); }}},
        {"wait-for-file",
         {1,
          [](const Arguments& a) {
              const auto giveUpAt = std::chrono::steady_clock::now() +
                                    std::chrono::seconds(daridav::test::stretchedSeconds(10));
              while (access(a[0].c_str(), F_OK) != 0) {
                  if (std::chrono::steady_clock::now() > giveUpAt) fail(a[0] + " never came");
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }}},
        {"log-on-a-thread", {1, [](const Arguments& a) { logOnAThread(a[0]); }}},
        {"wait-for-blocked-write",
         {0,
          [](const Arguments&) {
              const auto giveUpAt = std::chrono::steady_clock::now() +
                                    std::chrono::seconds(daridav::test::stretchedSeconds(10));
              while (!loggingThreadBlocked) {
                  if (std::chrono::steady_clock::now() > giveUpAt) fail("no write blocked");
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }}},
        {"log-on-an-asynchronously-cancelled-thread",
         {1, [](const Arguments& a) { logOnAThread(a[0], true); }}},
        {"join-logging-thread", {0, [](const Arguments&) { joinTheLoggingThread(); }}},
        // Standard output becomes a stream socket whose other end, kept open in this process
        // and whatever it executes, has shut its reading side: nothing tells a watcher that
        // the reader has gone, but every write fails with EPIPE.
        {"stdout-to-a-socket-that-reads-nothing",
         {0,
          [](const Arguments&) {
              int ends[2];
              if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 ||
                  shutdown(ends[1], SHUT_RD) != 0 || dup2(ends[0], STDOUT_FILENO) < 0) {
                  fail("cannot make the socket");
              }
              close(ends[0]);
          }}},
    };
    return *table;
}

}  // namespace scenario

extern "C" int open(const char* path, int flags, ...) {
    using namespace scenario;
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (const int refusal = openRefusal.load(); refusal != 0 && refusedPath == path) {
        errno = refusal;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    using namespace scenario;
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
            case WriteFault::refuseTheRest:
                writeFault = WriteFault::none;
                errno = ENOSPC;
                return -1;
            case WriteFault::cutNext:
                writeFault = WriteFault::refuseTheRest;
                size /= 2;
                break;
            case WriteFault::signalNext:
                writeFault = WriteFault::none;
                pthread_kill(pthread_self(), signalInsideWrite);
                break;
            case WriteFault::blockNext:
                writeFault = WriteFault::none;
                loggingThreadBlocked = true;
                for (;;) pause();
            case WriteFault::cancelNext:
                writeFault = WriteFault::none;
                loggingThreadCancelled = true;
                pthread_cancel(pthread_self());
                pthread_testcancel();
                break;
            case WriteFault::trickle: {
                const int64_t now = steadyNanoseconds();
                if (now < trickleRoomAt.load()) {
                    errno = EAGAIN;
                    return -1;
                }
                trickleRoomAt = now + std::chrono::nanoseconds(kTricklePause).count();
                size = std::min<size_t>(size, 100);
                break;
            }
            case WriteFault::none:
                break;
        }
    }
    return syscall(SYS_write, fd, bytes, size);
}

// A wait for room on the trickling descriptor sleeps until its reader makes some, as the
// kernel's would; every other poll is the kernel's own. glibc declares the array write-only,
// though poll reads what to wait for from it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    using namespace scenario;
    if (count == 1 && fds[0].fd == faultyDescriptor.load() &&
        writeFault.load() == WriteFault::trickle && (fds[0].events & POLLOUT) != 0) {
        const int64_t untilRoom = trickleRoomAt.load() - steadyNanoseconds();
        if (untilRoom > 0) {
            const int64_t nap =
                timeoutMilliseconds < 0
                    ? untilRoom
                    : std::min<int64_t>(untilRoom, timeoutMilliseconds * 1'000'000LL);
            std::this_thread::sleep_for(std::chrono::nanoseconds(nap));
        }
        if (steadyNanoseconds() < trickleRoomAt.load()) return 0;
        fds[0].revents = POLLOUT;
        return 1;
    }
    timespec timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1'000'000L};
    return static_cast<int>(
        syscall(SYS_ppoll, fds, count, timeoutMilliseconds < 0 ? nullptr : &timeout, nullptr, 8));
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
