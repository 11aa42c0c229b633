// The scenario host's commands of threads, exits, loading and the process's identity.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"
#include "support/load_messages.h"
#include "support/patience.h"

namespace scenario {
namespace {

// Made before main, so destroyed after every exit handler registered since, the library's
// own among them: by then the log must be closed.
struct ClosedAtExitCheck {
    // Empty until "expect-closed-at-exit" names a log, and an empty path turns the check off, so
    // scenarios that don't ask for it end without it.
    std::string path;
    ~ClosedAtExitCheck() {
        if (!path.empty() && !descriptorsOpenOn(path).empty()) {
            fail("log still open after the library's exit handler");
        }
    }
} closedAtExitCheck;

// What the exit handlers of "log-at-exit" log, the last registered first, as they run.
std::vector<std::string> textsLoggedAtExit;

// Each "log-at-exit" pushes one text and registers this function once, so every run finds a text
// of its own at the back. After "log-at-exit a log-at-exit b" the first run logs b and pops it,
// the second logs a. The vector is built before main, so it outlives the handlers registered from
// there.
void logAtExit() {
    library.LogInfo("%s", textsLoggedAtExit.back().c_str());
    textsLoggedAtExit.pop_back();
}

// Returns only when every worker is joined, so the next command on the line finds all the calls
// made: "threads 4 200" makes 800 of them, numbered 0000 to 0199 within each thread.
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

// Has no way out, so it is only for detached threads, which end with the process.
void logForever(int thread) {
    for (long record = 0;; ++record) {
        library.LogInfo("thread %02d record %06ld", thread, record);
    }
}

// Threads log "thread TT record N", N counting up from 0, one record every interval, until
// the file stopFile exists; then each says on standard output how many it logged.
void logPacedUntil(int threads, int intervalMilliseconds, const std::string& stopFile) {
    std::atomic<bool> stop{false};
    // Sized in full before a worker starts and never resized, so the reference that each worker
    // keeps into its own slot stays valid.
    std::vector<long> logged(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            // The loop counter is the thread's slot itself. It goes up after the call and the
            // pause, before stop is looked at again, so a worker stopped while it pauses after
            // record 0002 leaves 3, the number it logged.
            for (long& record = logged[static_cast<size_t>(thread)]; !stop; ++record) {
                library.LogInfo("thread %02d record %04ld", thread, record);
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMilliseconds));
            }
        });
    }
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(60));
    while (access(stopFile.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) fail(stopFile + " never came");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A worker sees this only after its current call and pause, so the joins may take about one
    // interval more. The slots are read after the joins, when nobody writes them any longer.
    stop = true;
    for (std::thread& worker : workers) worker.join();
    for (int thread = 0; thread < threads; ++thread) {
        std::printf("thread %02d logged %ld\n", thread, logged[static_cast<size_t>(thread)]);
    }
    // Without the flush the counts could sit in stdout's buffer and be lost if a later "kill" ends
    // the process.
    std::fflush(stdout);
}

// Each thread logs its messages of the load test, in order, each through its own call.
void logLoad(int threads, long records) {
    // The order matters: loadMessageLevel gives an index into this array, 0 for LogMessage up to 3
    // for LogError. The workers hold the array by reference, which the joins below keep valid.
    const MessageCall calls[] = {library.LogMessage, library.LogInfo, library.LogWarn,
                                 library.LogError};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, records, &calls] {
            for (long index = 0; index < records; ++index) {
                const std::string message = daridav::test::loadMessage(thread, index);
                // The message goes in as an argument, never as the format, so a percent sign in it
                // would be logged as it stands.
                calls[daridav::test::loadMessageLevel(index)]("%s", message.c_str());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
}

// Returns at once, so the commands that follow run while these threads are still logging.
void startLoggingForever(int threads) {
    for (int thread = 0; thread < threads; ++thread) {
        std::thread(logForever, thread).detach();
    }
}

// Uses pthreads directly because std::thread offers no cancellation. A new thread starts with
// cancellation enabled and deferred, so the request stays pending until the worker reaches a
// cancellation point. The short sleep lets it log for a while first.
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
    // pthread_timedjoin_np takes a point in time on the realtime clock, not a duration, hence the
    // current time plus ten seconds.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    if (pthread_timedjoin_np(worker, nullptr, &deadline) != 0) fail("cancelled thread never ended");
}

}  // namespace

// Maps each command's name to the number of words it takes and the function that runs it. main
// checks that number before the call, so the functions index their arguments without checking. The
// table is allocated once and never destroyed, so it still stands when a command calls exit from
// inside it.
const CommandTable& processCommands() {
    static const auto* const table = new CommandTable{
        {"dlclose",
         {0,
          [](const Arguments&) {
              if (dlclose(library.handle) != 0) fail(dlerror());
              // Drops the handle and the call pointers, which would otherwise point into a library
              // that may be gone. "dlopen" loads it anew.
              library = Library{};
          }}},
        {"dlopen", {0, [](const Arguments&) { loadLibrary(); }}},
        {"expect-unmapped",
         {0,
          [](const Arguments&) {
              // A dlclose that succeeds has only given up one reference, and the library can stay
              // mapped after it, so this is checked separately.
              if (libraryIsMapped()) fail("libdaridav.so is still mapped after dlclose");
          }}},
        {"threads",
         {2, [](const Arguments& a) { logFromThreads(std::stoi(a[0]), std::stoi(a[1])); }}},
        {"load", {2, [](const Arguments& a) { logLoad(std::stoi(a[0]), std::stol(a[1])); }}},
        {"log-forever", {1, [](const Arguments& a) { startLoggingForever(std::stoi(a[0])); }}},
        {"log-paced-until",
         {3, [](const Arguments& a) { logPacedUntil(std::stoi(a[0]), std::stoi(a[1]), a[2]); }}},
        {"set-program-name",  // the name the kernel gives the process, any bytes
         {1, [](const Arguments& a) { prctl(PR_SET_NAME, a[0].c_str()); }}},
        {"cancel-logging-thread", {0, [](const Arguments&) { cancelALoggingThread(); }}},
        {"wait-for-records",
         {1,
          [](const Arguments& a) {
              const auto giveUpAt = std::chrono::steady_clock::now() +
                                    std::chrono::seconds(daridav::test::stretchedSeconds(10));
              for (;;) {
                  // Opened afresh each round, since the log may not exist yet. Opening at the end
                  // makes tellg the file's size, so a log that exists but is still empty keeps the
                  // wait going.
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
        // As logrotate renames a log, from outside the library.
        {"rename",
         {2,
          [](const Arguments& a) {
              if (rename(a[0].c_str(), a[1].c_str()) != 0) fail("cannot rename " + a[0]);
          }}},
        {"chdir",
         {1,
          [](const Arguments& a) {
              if (chdir(a[0].c_str()) != 0) fail("cannot enter " + a[0]);
          }}},
        {"exit", {0, [](const Arguments&) { std::exit(0); }}},
        {"print-and-exit",  // the text stays in stdout's buffer until exit flushes it
         {2,
          [](const Arguments& a) {
              std::printf("%s\n", a[0].c_str());
              std::exit(std::stoi(a[1]));
          }}},
        {"exit-from-thread",
         {0, [](const Arguments&) { std::thread([] { std::exit(0); }).join(); }}},
        {"kill", {0, [](const Arguments&) { kill(getpid(), SIGKILL); }}},
        {"log-at-exit",
         {1,
          [](const Arguments& a) {
              textsLoggedAtExit.push_back(a[0]);
              std::atexit(logAtExit);
          }}},
        {"become-real-user",
         {1,
          [](const Arguments& a) {
              const uid_t real = static_cast<uid_t>(std::stoul(a[0]));
              // Changes the real user only: effective and saved ids both become the current
              // effective one. With 1000 given to a host run by root, the ids become 1000, 0 and
              // 0, as in a setuid root program that user 1000 started.
              if (setresuid(real, geteuid(), geteuid()) != 0) fail("setresuid refused");
          }}},
        {"expect-closed-at-exit", {1, [](const Arguments& a) { closedAtExitCheck.path = a[0]; }}},
    };
    return *table;
}

}  // namespace scenario
