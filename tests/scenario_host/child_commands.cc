// The scenario host's commands of children: ShowLogFile's beside the host's own, zombies,
// SIGCHLD's disposition, refused system calls and exec.
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"

namespace scenario {
namespace {

pid_t ownChild = 0;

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

const CommandTable& childCommands() {
    static const auto* const table = new CommandTable{
        {"show-while-logging", {0, [](const Arguments&) { showWhileLogging(); }}},
        {"show-expecting-the-same-signal-mask",
         {0, [](const Arguments&) { showExpectingTheSameSignalMask(); }}},
        {"show-with-the-intermediate-stopped",
         {0, [](const Arguments&) { showWithTheIntermediateStopped(); }}},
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
        {"refuse-setresuid", {0, [](const Arguments&) { refuseSystemCall(SYS_setresuid, EPERM); }}},
        {"exec",
         {1,
          [](const Arguments& a) {
              std::fflush(stdout);
              execl(a[0].c_str(), a[0].c_str(), static_cast<char*>(nullptr));
              fail("cannot execute " + a[0]);
          }}},
    };
    return *table;
}

}  // namespace scenario
