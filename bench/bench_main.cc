// daridav-bench: appends the same records in every way side by side and prints one table,
// then checks that the library's memory does not grow with the number of messages.
// Each line is the fastest of nine repetitions; --smoke runs everything once and briefly,
// only to prove that it runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "append_benchmarks.h"
#include "bench_files.h"
#include "daridav.h"
#include "latency_table.h"
#include "listener_intake.h"
#include "resident_memory.h"
#include "table_reporter.h"

namespace {

void reportResidentMemory(long fewMessages, long manyMessages) {
    const std::string log = daridav::bench::benchFile("memory.html");
    InitLogFile(log.c_str());
    long logged = 0;
    const auto logUpTo = [&](long count) {
        for (; logged < count; ++logged) LogInfo("started %ld jobs", logged);
    };
    logUpTo(fewMessages);
    const long afterFew = daridav::bench::residentKilobytes();
    logUpTo(manyMessages);
    const long afterMany = daridav::bench::residentKilobytes();
    DeInitLogFile();
    std::filesystem::remove(log);
    std::printf("\nresident memory: %ld kB after %ld messages, %ld kB after %ld (%+ld kB)\n",
                afterFew, fewMessages, afterMany, manyMessages, afterMany - afterFew);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], daridav::bench::kEchoBurstOption) == 0) {
        return daridav::bench::echoBurst(std::atol(argv[2]));
    }
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    std::vector<char*> arguments = {argv[0]};
    std::string minTime = std::string("--benchmark_min_time=") + (smoke ? "0.01" : "0.2");
    std::string repetitions = std::string("--benchmark_repetitions=") + (smoke ? "1" : "9");
    // Repetitions of all the ways take turns, so that a slow spell of the machine falls on
    // them alike and the ways compare side by side.
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    arguments.push_back(minTime.data());
    arguments.push_back(repetitions.data());
    arguments.push_back(interleaving.data());
    for (int i = smoke ? 2 : 1; i < argc; ++i) arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    daridav::bench::registerAppendBenchmarks();
    daridav::bench::TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();

    reportResidentMemory(1000, smoke ? 20000 : 1000000);
    daridav::bench::reportLatencies(smoke);
    daridav::bench::reportListenerIntake(smoke);
    daridav::bench::removeBenchFiles();
    return 0;
}
