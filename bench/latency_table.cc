#include "latency_table.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <string>
#include <thread>
#include <vector>

#include "append_benchmarks.h"
#include "bench_files.h"
#include "daridav.h"
#include "resident_memory.h"

namespace daridav::bench {
namespace {

int64_t nanosecondsOf(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    // The seconds are widened before multiplying, so the product is computed in 64 bits whatever
    // the width of time_t.
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One way of logging a record, set up and torn down around its rows.
struct Way {
    const char* name;
    void (*setUp)(const std::string& file);
    // Called from many threads at once, between setUp and tearDown. A plain function pointer
    // carries no state, so what the log4cpp entry needs lives in a global.
    void (*log)(bool longMessage);
    void (*tearDown)();
};

const std::string kLongText(kLongMessage, 'x');
log4cpp::Category* log4cppCategory = nullptr;
int floorFile = -1;

const Way kWays[] = {
    {"log4cpp",
     [](const std::string& file) {
         auto* layout = new log4cpp::PatternLayout();
         layout->setConversionPattern(
             "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
             "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n");
         auto* appender = new log4cpp::FileAppender("latency", file);
         appender->setLayout(layout);
         log4cppCategory = &log4cpp::Category::getInstance("latency-log4cpp");
         // Without this each record would also go to the appenders of the parent categories.
         log4cppCategory->setAdditivity(false);
         log4cppCategory->setPriority(log4cpp::Priority::INFO);
         // Passed as a pointer, the appender now belongs to the category, so removeAllAppenders in
         // tearDown also deletes it. The category itself lives on, and the next setUp gets the
         // same one back.
         log4cppCategory->addAppender(appender);
     },
     [](bool longMessage) {
         if (longMessage) {
             log4cppCategory->log(log4cpp::Priority::INFO, "[INFO] %s", kLongText.c_str());
         } else {
             log4cppCategory->log(log4cpp::Priority::INFO, "[INFO] started %d jobs", 3);
         }
     },
     [] { log4cppCategory->removeAllAppenders(); }},
    {"LogInfo", [](const std::string& file) { InitLogFile(file.c_str()); },
     [](bool longMessage) {
         if (longMessage) {
             LogInfo("%s", kLongText.c_str());
         } else {
             LogInfo("started %d jobs", 3);
         }
     },
     [] { DeInitLogFile(); }},
    // The floor: the record formatted by hand and written with one write, nothing around it.
    {"write(2)",
     [](const std::string& file) {
         floorFile = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
     },
     [](bool longMessage) {
         char record[kRecordByHandSize];
         const size_t length = formatRecordByHand(record, longMessage);
         if (::write(floorFile, record, length) < 0) std::abort();
     },
     [] { ::close(floorFile); }},
};

struct Measured {
    double nanosecondsPerRecord;
    double cpuMicrosecondsPerRecord;
    double p50, p99, p999, slowest;  // microseconds
};

// Threads each time their own calls; the process's CPU clock counts what all of them spent,
// spinning and sleeping included.
Measured measure(const Way& way, bool longMessage, int threads, long callsPerThread) {
    std::vector<std::vector<int32_t>> samples(static_cast<size_t>(threads));
    for (auto& sample : samples) sample.reserve(static_cast<size_t>(callsPerThread));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            std::vector<int32_t>& sample = samples[static_cast<size_t>(thread)];
            way.log(longMessage);  // the thread's first call, set apart
            ++ready;
            while (!go) std::this_thread::yield();
            for (long call = 0; call < callsPerThread; ++call) {
                const int64_t start = nanosecondsOf(CLOCK_MONOTONIC);
                way.log(longMessage);
                sample.push_back(static_cast<int32_t>(
                    std::min<int64_t>(nanosecondsOf(CLOCK_MONOTONIC) - start, INT32_MAX)));
            }
        });
    }
    while (ready < threads) std::this_thread::yield();
    const int64_t cpuBefore = nanosecondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t wallBefore = nanosecondsOf(CLOCK_MONOTONIC);
    go = true;
    for (std::thread& worker : workers) worker.join();
    const int64_t wall = nanosecondsOf(CLOCK_MONOTONIC) - wallBefore;
    const int64_t cpu = nanosecondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;

    std::vector<int32_t> all;
    for (const auto& sample : samples) all.insert(all.end(), sample.begin(), sample.end());
    std::sort(all.begin(), all.end());
    const auto percentile = [&](double p) {
        return all[std::min(all.size() - 1,
                            static_cast<size_t>(p * static_cast<double>(all.size())))] /
               1000.0;
    };
    const double records = static_cast<double>(all.size());
    return {static_cast<double>(wall) / records,
            static_cast<double>(cpu) / records / 1000.0,
            percentile(0.50),
            percentile(0.99),
            percentile(0.999),
            all.back() / 1000.0};
}

// The resident memory that each of 32 threads adds by logging once and staying, beyond 32
// threads that only start and stay.
double kilobytesPerLoggingThread(const Way& way) {
    constexpr int kThreads = 32;
    const auto residentWith = [&](bool logs) {
        std::atomic<int> done{0};
        std::atomic<bool> leave{false};
        std::vector<std::thread> workers;
        // Taken before any thread exists, so stacks count in both runs and cancel out in the
        // subtraction below.
        const long before = residentKilobytes();
        for (int thread = 0; thread < kThreads; ++thread) {
            workers.emplace_back([&] {
                if (logs) way.log(false);
                ++done;
                while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
        while (done < kThreads) std::this_thread::yield();
        // Read while all threads are still alive, as memory bound to a thread may be given back
        // when it exits.
        const long after = residentKilobytes();
        leave = true;
        for (std::thread& worker : workers) worker.join();
        return after - before;
    };
    const long idle = residentWith(false);
    // If the idle threads add 640 kB and the logging ones 1280 kB, the result is 20 kB for each
    // thread.
    return static_cast<double>(residentWith(true) - idle) / kThreads;
}

// The whole process on the first two CPUs, for the crowded row; false where it cannot be.
bool onTwoCpus(cpu_set_t& saved) {
    if (sched_getaffinity(0, sizeof saved, &saved) != 0 || CPU_COUNT(&saved) < 2) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    // Picks the lowest-numbered CPUs the process may use, not simply 0 and 1: an allowed set of 2,
    // 3 and 5 gives 2 and 3.
    for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++chosen;
        }
    }
    // Pid 0 means the calling thread. The workers are confined too because they are started later
    // and inherit its mask; the caller has to put the saved mask back.
    return sched_setaffinity(0, sizeof two, &two) == 0;
}

// Three SCHED_FIFO threads of priorities 10, 20 and 30 on one CPU: the lowest logs without
// pause, the others every 200 to 350 us. The highest one's latency shows how long a holder
// of lower priority keeps it waiting. Says why where it measured nothing.
bool measureRealTime(const Way& way, double duration, double& p99, double& worst, long& lowestCalls,
                     const char*& why) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<int> started{0};
    std::vector<int32_t> highest;
    highest.reserve(100'000);
    // Only the priority 10 thread writes this and only the priority 30 thread writes highest. Both
    // are read after the joins, so neither needs a lock.
    long lowest = 0;
    const auto run = [&](int priority) {
        const sched_param parameter{priority};
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0) {
            ++refused;
            // A refused thread counts as started too, or the others and the loop below would wait
            // for three forever.
            ++started;
            return;
        }
        // The lowest one would keep the others from even starting on its CPU: a real-time
        // thread's yield lets nobody of a lower priority run, a sleep does.
        ++started;
        while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        unsigned pause = static_cast<unsigned>(priority);
        while (!stop) {
            if (priority == 10) {
                way.log(false);
                ++lowest;
                continue;
            }
            // A small generator seeded with the priority, so the two sleeping threads follow
            // different patterns. It relies on unsigned wrap-around; the nap comes out between
            // 200,000 and 349,999 ns.
            pause = pause * 1103515245 + 12345;
            const timespec nap{0, static_cast<long>(200'000 + (pause >> 8) % 150'000)};
            nanosleep(&nap, nullptr);
            const int64_t start = nanosecondsOf(CLOCK_MONOTONIC);
            way.log(false);
            // Stops recording at the reserved capacity, so the vector never reallocates on the
            // real-time thread.
            if (priority == 30 && highest.size() < highest.capacity()) {
                highest.push_back(static_cast<int32_t>(nanosecondsOf(CLOCK_MONOTONIC) - start));
            }
        }
    };
    std::vector<std::thread> threads;
    for (const int priority : {10, 20, 30}) threads.emplace_back(run, priority);
    while (started < 3) std::this_thread::yield();
    // The threads only sleep between their calls, so this one, not real-time, still runs.
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    why = refused > 0 ? "real-time priorities not allowed here"
                      : "the highest thread made no call in time";
    if (refused > 0 || highest.empty()) return false;
    std::sort(highest.begin(), highest.end());
    // Integer arithmetic keeps the index below the size: 200 samples give 198, the second largest.
    p99 = highest[highest.size() * 99 / 100] / 1000.0;
    worst = highest.back() / 1000.0;
    lowestCalls = lowest;
    return true;
}

}  // namespace

void reportLatencies(bool smoke) {
    const std::string file = benchFile("latency.html");
    const long totalCalls = smoke ? 2'000 : 400'000;
    struct Shape {
        int threads;
        bool crowded;
    };
    const Shape shapes[] = {{1, false}, {4, false}, {8, false}, {16, false}, {32, true}};
    std::printf("\n%-9s %-9s %-12s %9s %9s %9s %9s %10s %9s %8s %8s\n", "way", "message", "threads",
                "ns/rec", "p50 us", "p99 us", "p99.9 us", "slowest us", "CPU us", "p99 x", "CPU x");
    for (const bool longMessage : {false, true}) {
        for (const Shape& shape : shapes) {
            cpu_set_t saved;
            if (shape.crowded && !onTwoCpus(saved)) continue;
            Measured log4cpp{};
            for (const Way& way : kWays) {
                way.setUp(file);
                const Measured m =
                    measure(way, longMessage, shape.threads, totalCalls / shape.threads);
                way.tearDown();
                std::filesystem::remove(file);
                if (&way == &kWays[0]) log4cpp = m;
                const std::string threads =
                    std::to_string(shape.threads) + (shape.crowded ? " on 2 CPUs" : "");
                std::printf("%-9s %-9s %-12s %9.0f %9.1f %9.1f %9.1f %10.0f %9.2f %8.2f %8.2f\n",
                            way.name, longMessage ? "1000 ch" : "147 B rec", threads.c_str(),
                            m.nanosecondsPerRecord, m.p50, m.p99, m.p999, m.slowest,
                            m.cpuMicrosecondsPerRecord, m.p99 / log4cpp.p99,
                            m.cpuMicrosecondsPerRecord / log4cpp.cpuMicrosecondsPerRecord);
            }
            if (shape.crowded) sched_setaffinity(0, sizeof saved, &saved);
        }
    }
    for (const Way& way : kWays) {
        way.setUp(file);
        double p99 = 0, worst = 0;
        long lowestCalls = 0;
        const char* why = "";
        if (measureRealTime(way, smoke ? 0.2 : 2.0, p99, worst, lowestCalls, why)) {
            std::printf(
                "%s, 3 real-time threads on 1 CPU: highest's p99 %.1f us, worst %.1f us; "
                "lowest's calls %ld\n",
                way.name, p99, worst, lowestCalls);
        } else {
            std::printf("%s, 3 real-time threads on 1 CPU: %s\n", way.name, why);
        }
        way.tearDown();
        std::filesystem::remove(file);
    }
    for (const Way& way : kWays) {
        way.setUp(file);
        std::printf("%s: %.1f kB resident per logging thread\n", way.name,
                    kilobytesPerLoggingThread(way));
        way.tearDown();
        std::filesystem::remove(file);
    }
}

}  // namespace daridav::bench
