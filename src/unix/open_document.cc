// The desktop's "open" on Linux is xdg-open. It runs as a grandchild, behind a short-lived
// intermediate child that waits a bounded time for it and reports its outcome. An opener
// still running when the intermediate gives up is orphaned, and init reaps it.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "bounds.h"
#include "platform.h"
#include "shell_result.h"
#include "unix/child_process.h"
#include "unix/descriptor.h"
#include "unix/real_user.h"

extern char** environ;

namespace daridav::platform {
namespace {

constexpr int kOpenerWaitMilliseconds = static_cast<int>(bounds::kOpenerWait.count());
constexpr int kIntermediateWaitMilliseconds = static_cast<int>(bounds::kIntermediateWait.count());

// xdg-open's own exit codes.
constexpr int kOpenerSucceeded = 0;
constexpr int kOpenerBadArgument = 1;  // with our single argument: an empty path
constexpr int kOpenerFileMissing = 2;
constexpr int kOpenerFoundNoHandler = 3;
// Our intermediate child's codes beside those.
constexpr int kIntermediateCouldNotSpawn = 125;
constexpr int kOpenerCouldNotRun = 127;
constexpr int kOpenerKilled = 128;
constexpr int kOpenerNotDroppedToTheUser = 126;

// A host with rights its user lacks looks only here: a PATH is its user's to choose, and so
// is any folder it names, the current one among them.
constexpr char kTrustedPath[] = "/usr/bin:/bin";
constexpr char kPathWithoutOne[] = "/usr/local/bin:/usr/bin:/bin";

std::string findOnPath(const char* program, const std::string& searchPath) {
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

std::string openerSearchPath(bool privileged) {
    if (privileged) return kTrustedPath;
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : kPathWithoutOne;
}

[[noreturn]] void runOpenerAndReport(const char* opener, char* const argv[],
                                     const std::optional<UserIds>& realUser) {
    restoreDefaultSignals();
    // The desktop, and whatever the opener runs from the environment (BROWSER, a handler of
    // the user's), belong to the person who started the host: never with the host's rights.
    if (realUser && !becomeUser(*realUser)) {
        exitChild(kOpenerNotDroppedToTheUser);
    }
    int openerPidfd = -1;
    const pid_t openerPid = spawnWithoutExitSignal(&openerPidfd);
    if (openerPid < 0) {
        exitChild(kIntermediateCouldNotSpawn);
    }
    if (openerPid == 0) {
        // Like the Windows shell's "open", the opener gets none of the host's streams: the
        // host's output may carry its data, and a browser that the opener starts would
        // write its chatter into the host's standard error for as long as it runs.
        detachStandardStreams();
        execInChild(opener, argv, environ, kOpenerCouldNotRun);
    }
    siginfo_t info{};
    if (!waitForChild(openerPidfd, kOpenerWaitMilliseconds, &info)) {
        exitChild(kOpenerSucceeded);  // still running: started, and left to run on its own
    }
    exitChild(info.si_code == CLD_EXITED ? info.si_status : kOpenerKilled);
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
        case kOpenerNotDroppedToTheUser:
            return kShellAccessDenied;
        default:
            return kShellOpenerFailed;
    }
}

// A relative path that begins with "-" would be read as an option ("--help.html" as
// "--help"); "./" in front names the same file and can only be read as a path.
std::string asOpenerArgument(const char* path) {
    return path[0] == '-' ? std::string("./") + path : std::string(path);
}

intptr_t startOpener(const char* path) {
    const std::optional<UserIds> realUser = realUserOfAPrivilegedHost();
    const std::string opener = findOnPath("xdg-open", openerSearchPath(realUser.has_value()));
    if (opener.empty()) {
        return kShellNoAssociation;
    }
    std::string argument = asOpenerArgument(path);
    char programName[] = "xdg-open";
    char* const argv[] = {programName, argument.data(), nullptr};

    // No signal may reach the child before it has dropped the host's handlers.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int pidfd = -1;
    const pid_t pid = spawnWithoutExitSignal(&pidfd);
    if (pid == 0) {
        runOpenerAndReport(opener.c_str(), argv, realUser);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return kShellOutOfMemory;
    }
    const OwnedDescriptor child(libraryDescriptor(pidfd));
    if (child.get() < 0) {
        // No descriptor left to wait on it with: it is ended and reaped by its pid instead.
        ::kill(pid, SIGKILL);
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | __WALL) < 0 &&
               errno == EINTR) {
        }
        return kShellOutOfMemory;
    }

    siginfo_t info{};
    if (!waitForChild(child.get(), kIntermediateWaitMilliseconds, &info)) {
        // Stopped, or otherwise stuck: end it so that it leaves no zombie behind.
        ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
        waitForChild(child.get(), -1, &info);
        return kShellOpenerFailed;
    }
    return shellResultFor(info);
}

}  // namespace

intptr_t openDocument(const char* path) noexcept {
    try {
        return startOpener(path);
    } catch (...) {
        return kShellOutOfMemory;  // no memory for the opener's path or argument
    }
}

}  // namespace daridav::platform
