// The desktop's "open" on Linux is xdg-open. It runs as a grandchild, behind a short-lived
// intermediate child that waits a bounded time for it and reports its outcome. Both are
// created with no exit signal: the host's SIGCHLD handler, or a SIGCHLD that it ignores,
// never sees or reaps them, and waiting for them never reaps a child of the host's. An
// opener still running when the intermediate gives up is orphaned, and init reaps it.
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "shell_result.h"

extern char** environ;

namespace daridav::platform {
namespace {

// How long the shell's "open" may keep the host waiting before it counts as started.
constexpr int kOpenerWaitMilliseconds = 2000;
// The intermediate child stops itself well before this; past it, it is killed.
constexpr int kIntermediateWaitMilliseconds = kOpenerWaitMilliseconds + 3000;

// xdg-open's own exit codes.
constexpr int kOpenerSucceeded = 0;
constexpr int kOpenerBadArgument = 1;  // with our single argument: an empty path
constexpr int kOpenerFileMissing = 2;
constexpr int kOpenerFoundNoHandler = 3;
// Our intermediate child's codes beside those.
constexpr int kIntermediateCouldNotSpawn = 125;
constexpr int kOpenerCouldNotRun = 127;
constexpr int kOpenerKilled = 128;

std::string findOnPath(const char* program) {
    std::string searchPath;
    if (const char* path = std::getenv("PATH")) {
        searchPath = path;
    } else {
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    }
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) {
            end = searchPath.size();
        }
        std::string directory = searchPath.substr(start, end - start);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Like fork, but without an exit signal, and with a pidfd to wait on. In a multi-threaded
// host the child may only make plain system calls until it execs or exits.
pid_t spawnWithoutExitSignal(int* pidfd) {
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uint64_t>(pidfd);
    args.exit_signal = 0;
    return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

// True with the child's exit in info, or false when it did not end within the time.
bool waitForChild(int pidfd, int timeoutMilliseconds, siginfo_t* info) {
    pollfd exited{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&exited, 1, timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    int waited;
    do {
        waited = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), info,
                          WEXITED | __WALL);
    } while (waited < 0 && errno == EINTR);
    return waited == 0;
}

// The host's handlers were copied into the child; none of them may run there.
void restoreDefaultSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaultAction, nullptr);  // fails harmlessly for KILL and STOP
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runOpenerAndReport(const char* opener, char* const argv[]) {
    restoreDefaultSignals();
    int openerPidfd = -1;
    const pid_t openerPid = spawnWithoutExitSignal(&openerPidfd);
    if (openerPid < 0) {
        ::_exit(kIntermediateCouldNotSpawn);
    }
    if (openerPid == 0) {
        // The host's standard output may carry its data; the opener's chatter stays out of
        // it. Standard error stays, for what the opener has to tell the user.
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
        }
        ::execve(opener, argv, environ);
        ::_exit(kOpenerCouldNotRun);
    }
    siginfo_t info{};
    if (!waitForChild(openerPidfd, kOpenerWaitMilliseconds, &info)) {
        ::_exit(kOpenerSucceeded);  // still running: started, and left to run on its own
    }
    ::_exit(info.si_code == CLD_EXITED ? info.si_status : kOpenerKilled);
}

intptr_t shellResultFor(const siginfo_t& intermediate) {
    if (intermediate.si_code != CLD_EXITED) {
        return kShellOpenerFailed;
    }
    switch (intermediate.si_status) {
        case kOpenerSucceeded:
            return kShellOpened;
        case kOpenerBadArgument:
        case kOpenerFileMissing:
            return kShellFileNotFound;
        case kOpenerFoundNoHandler:
        case kOpenerCouldNotRun:
            return kShellNoAssociation;
        case kIntermediateCouldNotSpawn:
            return kShellOutOfMemory;
        default:
            return kShellOpenerFailed;
    }
}

}  // namespace

intptr_t openDocument(const char* path) {
    const std::string opener = findOnPath("xdg-open");
    if (opener.empty()) {
        return kShellNoAssociation;
    }
    char programName[] = "xdg-open";
    char* const argv[] = {programName, const_cast<char*>(path), nullptr};

    // No signal may reach the child before it has dropped the host's handlers.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int pidfd = -1;
    const pid_t pid = spawnWithoutExitSignal(&pidfd);
    if (pid == 0) {
        runOpenerAndReport(opener.c_str(), argv);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return kShellOutOfMemory;
    }

    siginfo_t info{};
    if (!waitForChild(pidfd, kIntermediateWaitMilliseconds, &info)) {
        // Stopped, or otherwise stuck: end it so that it leaves no zombie behind.
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        waitForChild(pidfd, -1, &info);
        ::close(pidfd);
        return kShellOpenerFailed;
    }
    ::close(pidfd);
    return shellResultFor(info);
}

}  // namespace daridav::platform
