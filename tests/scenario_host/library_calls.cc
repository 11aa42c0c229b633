// The scenario host's commands that call the library's seven functions directly.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scenario_host/host.h"
#include "support/failing_allocations.h"
#include "support/load_messages.h"

namespace scenario {
namespace {

// Many long texts at once, more than the channel's queue holds while nobody reads.
void logBurst(int count) {
    const std::string filler(1000, 'b');
    for (int i = 0; i < count; ++i) library.LogInfo("burst %05d %s", i, filler.c_str());
}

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

// Threads that log long texts of several lines, each its first call, while every k-th
// malloc of the process fails: with the failing malloc preloaded. Every thread logs
// "thread TT record NNNN" and a line feed, then messageWithLines(), in each text.
void logFromThreadsWhileMallocsFail(long k, int threads, int records) {
    auto* failEveryKth =
        reinterpret_cast<void (*)(long)>(dlsym(RTLD_DEFAULT, "daridav_test_fail_every_kth_malloc"));
    if (failEveryKth == nullptr) fail("the failing malloc is not preloaded");
    const std::string lines = daridav::test::messageWithLines();
    std::atomic<bool> start{false};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&start, &lines, thread, records] {
            while (!start.load()) std::this_thread::yield();
            for (int record = 0; record < records; ++record) {
                library.LogInfo("thread %02d record %04d\n%s", thread, record, lines.c_str());
            }
        });
    }
    failEveryKth(k);
    start = true;
    for (std::thread& worker : workers) worker.join();
    failEveryKth(0);
}

// New threads, one after another, whose first call meets a stretch of failing mallocs that
// begins at each of its first allocations in turn (the loader's for the thread's storage,
// the C++ runtime's for its exceptions, log4cpp's): with the failing malloc preloaded. Each
// thread then logs "thread N again" with memory back.
void newThreadsLogWhileAStretchOfMallocsFails(long firstAllocations, long stretch) {
    auto* failAStretch = reinterpret_cast<void (*)(long, long)>(
        dlsym(RTLD_DEFAULT, "daridav_test_fail_a_stretch_of_this_threads_mallocs"));
    if (failAStretch == nullptr) fail("the failing malloc is not preloaded");
    for (long after = 0; after < firstAllocations; ++after) {
        std::thread([failAStretch, after, stretch] {
            failAStretch(after, stretch);
            library.LogInfo("thread %ld first", after);
            failAStretch(0, 0);
            library.LogInfo("thread %ld again", after);
        }).join();
    }
}

}  // namespace

const CommandTable& libraryCalls() {
    static const auto* const table = new CommandTable{
        {"init",
         {1,
          [](const Arguments& a) {
              const int32_t result = library.InitLogFile(a[0].c_str());
              if (result != 1) fail("InitLogFile returned " + std::to_string(result));
          }}},
        {"init-null",
         {0,
          [](const Arguments&) {
              const int32_t result = library.InitLogFile(nullptr);
              if (result != 1) fail("InitLogFile(NULL) returned " + std::to_string(result));
          }}},
        {"log", {2, [](const Arguments& a) { messageCall(a[0])(a[1].c_str()); }}},
        {"log-s", {3, [](const Arguments& a) { messageCall(a[0])(a[1].c_str(), a[2].c_str()); }}},
        {"log-null", {1, [](const Arguments& a) { messageCall(a[0])(nullptr); }}},
        {"log-numbered",
         {3,
          [](const Arguments& a) {
              for (int i = 0; i < std::stoi(a[1]); ++i)
                  messageCall(a[0])("%04d %s", i, a[2].c_str());
          }}},
        {"deinit", {0, [](const Arguments&) { library.DeInitLogFile(); }}},
        {"show",
         {0,
          [](const Arguments&) {
              std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
              std::fflush(stdout);
          }}},
        {"fail-allocations-while",
         {2, [](const Arguments& a) { failEachAllocationOf(a[0], a[1]); }}},
        {"log-burst", {1, [](const Arguments& a) { logBurst(std::stoi(a[0])); }}},
        {"new-threads-log-while-a-stretch-of-mallocs-fails",
         {2,
          [](const Arguments& a) {
              newThreadsLogWhileAStretchOfMallocsFails(std::stol(a[0]), std::stol(a[1]));
          }}},
        {"threads-log-while-mallocs-fail",
         {3,
          [](const Arguments& a) {
              logFromThreadsWhileMallocsFail(std::stol(a[0]), std::stoi(a[1]), std::stoi(a[2]));
          }}},
    };
    return *table;
}

}  // namespace scenario
