// Starting and waiting for child processes from inside a host that has threads, signal
// handlers and children of its own. A child made here has no exit signal: the host's
// SIGCHLD handler, or a SIGCHLD that it ignores, never sees or reaps it, and waiting for
// it never reaps a child of the host's.
//
// A child of a host with threads may only make plain system calls until it execs or exits:
// another thread may have held a lock of the C library at the clone. So everything meant
// for the child here is a system call made directly, past any wrapper that a sanitizer or
// a preloaded library puts around the C library's functions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

namespace daridav::platform {

// Like fork, but without an exit signal, and with a pidfd to wait on: clone3 where the
// kernel allows it, the older clone where it is refused (seccomp profiles of containers,
// valgrind). Returns 0 in the child, the child's pid in the parent, or -1.
pid_t spawnWithoutExitSignal(int* pidfd);

// True with the child's exit in info, or false when it did not end within the time (-1 for
// no limit). Usable in a child, for a child of its own.
bool waitForChild(int pidfd, int timeoutMilliseconds, siginfo_t* info);

// In a new child: the host's handlers were copied into it, and none of them may run there.
void restoreDefaultSignals();

// In a new child: standard input, output and error become /dev/null, so that nothing the
// child or the programs it starts say reaches the host's streams.
void detachStandardStreams();

// The ids a child takes from its parent's: uid and gid as real, effective and saved ids,
// and, where setsGroups, these supplementary groups.
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    bool setsGroups = false;
    std::vector<gid_t> groups;
};

// In a new child: takes these ids for good, groups first, so that no id of the parent's is
// left to take back. False where the kernel refuses any of it.
bool becomeUser(const UserIds& user);

// In a new child: runs program, or ends the child with failureCode.
[[noreturn]] void execInChild(const char* program, char* const argv[], char* const envp[],
                              int failureCode);

// In a new child: ends it with code.
[[noreturn]] void exitChild(int code);

}  // namespace daridav::platform
