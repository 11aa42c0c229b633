#include "unix/child_process.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace daridav::platform {

pid_t spawnWithoutExitSignal(int* pidfd) {
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uint64_t>(pidfd);
    args.exit_signal = 0;
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid < 0 && errno == ENOSYS) {
        // The exit signal is the flags' low byte, here 0; the pidfd goes where the parent's
        // copy of the thread id would; with no stack given, the child runs on a copy of
        // ours, as after fork. The parent-tid argument is the third on every architecture.
        pid = ::syscall(SYS_clone, CLONE_PIDFD, nullptr, pidfd, nullptr, nullptr);
    }
    return static_cast<pid_t>(pid);
}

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

void detachStandardStreams() {
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) {
        // Without /dev/null the streams are closed instead: a program that writes to them
        // then gets an error, and still nothing reaches the host's.
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stream);
        return;
    }
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(nothing, stream);
}

}  // namespace daridav::platform
