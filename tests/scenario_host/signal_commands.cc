// The scenario host's commands of signals: handlers that count, log, exit or hold their
// thread, signals sent, blocked and expected pending.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "scenario_host/host.h"
#include "support/patience.h"

namespace scenario {
namespace {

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

std::string textLoggedBySignalHandler;
int statusOfExitInSignalHandler = 0;
std::atomic<int> signalHandlersEntered{0};
std::atomic<bool> heldHandlerReleased{false};

void logInSignalHandler(int) {
    signalHandlersEntered++;
    library.LogWarn("%s", textLoggedBySignalHandler.c_str());
}

// "on-signal-log-two": a handler that logs two texts in a row.
std::string secondTextLoggedBySignalHandler;

void logTwoInSignalHandler(int) {
    signalHandlersEntered++;
    library.LogWarn("%s", textLoggedBySignalHandler.c_str());
    library.LogWarn("%s", secondTextLoggedBySignalHandler.c_str());
}

// Once the opener has written its pid into pidFile, that is, while the main thread waits in
// ShowLogFile, a thread of its own sends it SIGUSR1 count times.
void signalWhileTheOpenerRuns(const std::string& pidFile, int count) {
    const pthread_t mainThread = pthread_self();
    std::thread([mainThread, pidFile, count] {
        const auto giveUpAt = std::chrono::steady_clock::now() +
                              std::chrono::seconds(daridav::test::stretchedSeconds(10));
        while (access(pidFile.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > giveUpAt) fail("the opener never started");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < count; ++i) {
            pthread_kill(mainThread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

void exitInSignalHandler(int) {
    signalHandlersEntered++;
    std::printf("the handler calls exit\n");
    std::exit(statusOfExitInSignalHandler);
}

// "on-signal-release-log-and-exit": a handler that lets the held handler go, logs, and
// calls exit() with the status given.
void releaseLogAndExitInSignalHandler(int) {
    signalHandlersEntered++;
    heldHandlerReleased = true;
    library.LogWarn("%s", textLoggedBySignalHandler.c_str());
    std::exit(statusOfExitInSignalHandler);
}

// Sends the signal to the calling thread once it sleeps in the kernel (the library's waits
// nap there), as a thread of its own sees it in /proc.
void signalThisThreadWhenItSleeps(int signal) {
    const pthread_t thread = pthread_self();
    const std::string syscallFile = "/proc/self/task/" + std::to_string(gettid()) + "/syscall";
    std::thread([thread, syscallFile, signal] {
        const auto giveUpAt = std::chrono::steady_clock::now() +
                              std::chrono::seconds(daridav::test::stretchedSeconds(10));
        for (;;) {
            std::ifstream file(syscallFile);
            long number = -1;
            file >> number;
            if (number == SYS_nanosleep || number == SYS_clock_nanosleep) break;
            if (std::chrono::steady_clock::now() > giveUpAt) fail("the thread never slept");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pthread_kill(thread, signal);
    }).detach();
}

// Keeps its thread where the signal found it until released, at most twenty seconds.
void holdInSignalHandler(int) {
    signalHandlersEntered++;
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(20));
    while (!heldHandlerReleased && std::chrono::steady_clock::now() < giveUpAt) {
        const timespec nap{0, 1'000'000};
        nanosleep(&nap, nullptr);
    }
}

// "release-held-handler-when-file": a thread of its own lets the held handler go once the
// file exists, whatever the host's main thread is doing meanwhile.
void releaseHeldHandlerOnceThereIs(const std::string& file) {
    std::thread([file] {
        const auto giveUpAt = std::chrono::steady_clock::now() +
                              std::chrono::seconds(daridav::test::stretchedSeconds(20));
        while (access(file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < giveUpAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        heldHandlerReleased = true;
    }).detach();
}

void onSignal(const std::string& name, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(signalNamed(name), &action, nullptr);
}

void waitForTheSignalHandler() {
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(10));
    while (signalHandlersEntered == 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail("the signal handler never ran");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void expectSignalCount(const std::string& name, int expected) {
    const int arrived = signalCounts[signalNamed(name)];
    if (arrived != expected) {
        fail("SIG" + name + " arrived " + std::to_string(arrived) + " times, expected " +
             std::to_string(expected));
    }
}

}  // namespace

const CommandTable& signalCommands() {
    static const auto* const table = new CommandTable{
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
        {"on-signal-log",
         {2,
          [](const Arguments& a) {
              textLoggedBySignalHandler = a[1];
              onSignal(a[0], logInSignalHandler);
          }}},
        {"on-signal-log-two",
         {3,
          [](const Arguments& a) {
              textLoggedBySignalHandler = a[1];
              secondTextLoggedBySignalHandler = a[2];
              onSignal(a[0], logTwoInSignalHandler);
          }}},
        {"signal-while-opener-runs",
         {2, [](const Arguments& a) { signalWhileTheOpenerRuns(a[0], std::stoi(a[1])); }}},
        {"on-signal-exit",
         {2,
          [](const Arguments& a) {
              statusOfExitInSignalHandler = std::stoi(a[1]);
              // A buffer of its own, so that the handler's printf allocates none.
              static char outputBuffer[BUFSIZ];
              std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
              onSignal(a[0], exitInSignalHandler);
          }}},
        {"on-signal-release-log-and-exit",
         {3,
          [](const Arguments& a) {
              textLoggedBySignalHandler = a[1];
              statusOfExitInSignalHandler = std::stoi(a[2]);
              onSignal(a[0], releaseLogAndExitInSignalHandler);
          }}},
        {"signal-when-sleeping",
         {1, [](const Arguments& a) { signalThisThreadWhenItSleeps(signalNamed(a[0])); }}},
        {"on-signal-hold", {1, [](const Arguments& a) { onSignal(a[0], holdInSignalHandler); }}},
        {"release-held-handler", {0, [](const Arguments&) { heldHandlerReleased = true; }}},
        {"release-held-handler-when-file",
         {1, [](const Arguments& a) { releaseHeldHandlerOnceThereIs(a[0]); }}},
        {"wait-for-signal-handler", {0, [](const Arguments&) { waitForTheSignalHandler(); }}},
        {"interrupt-every-us", {1, [](const Arguments& a) { interruptEvery(std::stoi(a[0])); }}},
    };
    return *table;
}

}  // namespace scenario
