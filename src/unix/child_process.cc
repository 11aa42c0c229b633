#include "unix/child_process.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace daridav::platform {
namespace {

// The kernel's own sigset_t: one bit for each of its 64 signals.
constexpr size_t kKernelSignalSetSize = 8;

}  // namespace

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
    timespec timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1'000'000L};
    long ready;
    do {
        ready = ::syscall(SYS_ppoll, &exited, 1, timeoutMilliseconds < 0 ? nullptr : &timeout,
                          nullptr, kKernelSignalSetSize);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    long waited;
    do {
        waited = ::syscall(SYS_waitid, P_PIDFD, pidfd, info, WEXITED | __WALL, nullptr);
    } while (waited < 0 && errno == EINTR);
    return waited == 0;
}

void restoreDefaultSignals() {
    // All zero is the kernel's SIG_DFL with no flags and an empty mask, whatever the
    // architecture's layout of its sigaction; four words cover the largest of them.
    const unsigned long defaultAction[4] = {};
    for (int signal = 1; signal <= 64; ++signal) {
        // Fails harmlessly for KILL and STOP.
        ::syscall(SYS_rt_sigaction, signal, defaultAction, nullptr, kKernelSignalSetSize);
    }
    const uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSignalSetSize);
}

void detachStandardStreams() {
    const long nothing = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (nothing < 0) {
            // Without /dev/null the streams are closed instead: a program that writes to
            // them then gets an error, and still nothing reaches the host's.
            ::syscall(SYS_close, stream);
        } else if (nothing != stream) {
            ::syscall(SYS_dup3, nothing, stream, 0);
        } else {
            // It took the place of a stream the host had closed: it must outlive the exec.
            ::syscall(SYS_fcntl, stream, F_SETFD, 0);
        }
    }
}

namespace {

// The calls that take 32-bit ids: on the 32-bit architectures that have both, the older
// calls take 16-bit ones.
#ifdef SYS_setresuid32
constexpr long kSetGroups = SYS_setgroups32, kSetResGid = SYS_setresgid32,
               kSetResUid = SYS_setresuid32, kGetResGid = SYS_getresgid32,
               kGetResUid = SYS_getresuid32;
#else
constexpr long kSetGroups = SYS_setgroups, kSetResGid = SYS_setresgid, kSetResUid = SYS_setresuid,
               kGetResGid = SYS_getresgid, kGetResUid = SYS_getresuid;
#endif

}  // namespace

bool becomeUser(const UserIds& user) {
    // Direct calls: the C library's wrappers would ask every thread of the parent's, which
    // the child does not have, to change its ids too.
    if (user.setsGroups && ::syscall(kSetGroups, user.groups.size(), user.groups.data()) != 0) {
        return false;
    }
    if (::syscall(kSetResGid, user.gid, user.gid, user.gid) != 0 ||
        ::syscall(kSetResUid, user.uid, user.uid, user.uid) != 0) {
        return false;
    }
    uid_t uids[3];
    gid_t gids[3];
    if (::syscall(kGetResUid, &uids[0], &uids[1], &uids[2]) != 0 ||
        ::syscall(kGetResGid, &gids[0], &gids[1], &gids[2]) != 0) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (uids[i] != user.uid || gids[i] != user.gid) return false;
    }
    return true;
}

void execInChild(const char* program, char* const argv[], char* const envp[], int failureCode) {
    ::syscall(SYS_execve, program, argv, envp);
    exitChild(failureCode);
}

void exitChild(int code) {
    // Not exit() nor _exit(): no handler of the host's, nor of a sanitizer's, may run here.
    for (;;) ::syscall(SYS_exit_group, code);
}

}  // namespace daridav::platform
