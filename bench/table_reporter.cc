#include "table_reporter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace daridav::bench {

bool TableReporter::ReportContext(const Context& context) {
    std::printf("%d CPUs at %.0f MHz\n\n", context.cpu_info.num_cpus,
                context.cpu_info.cycles_per_second / 1e6);
    return true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        const auto rate = run.counters.find("items_per_second");
        if (rate == run.counters.end() || rate->second.value <= 0) continue;
        // Records a second across all threads, so the rows compare throughput.
        rows_.push_back({run.run_name.function_name, run.run_name.args,
                         static_cast<int>(run.threads), 1e9 / rate->second.value});
    }
}

void TableReporter::Finalize() {
    // One line for each way, message and thread count: the median of its repetitions.
    std::map<std::tuple<std::string, std::string, int>, std::vector<double>> repetitions;
    std::vector<std::tuple<std::string, std::string, int>> order;
    for (const Row& row : rows_) {
        const auto key = std::make_tuple(row.way, row.messageLength, row.threads);
        if (repetitions[key].empty()) order.push_back(key);
        repetitions[key].push_back(row.nanosecondsPerRecord);
    }
    const auto median = [&](const std::tuple<std::string, std::string, int>& key) {
        std::vector<double> values = repetitions[key];
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("%-20s %-9s %7s %14s %9s\n", "way", "message", "threads", "ns per record",
                "x floor");
    for (const auto& key : order) {
        const auto& [way, messageLength, threads] = key;
        const auto floorKey = std::make_tuple(std::string("floor"), messageLength, threads);
        const double floor = repetitions.count(floorKey) ? median(floorKey) : 0;
        const double nanoseconds = median(key);
        std::printf("%-20s %-9s %7d %14.0f %9.2f\n", way.c_str(),
                    messageLength == "0" ? "147 B rec" : "1000 ch", threads, nanoseconds,
                    floor > 0 ? nanoseconds / floor : 0.0);
    }
}

}  // namespace daridav::bench
