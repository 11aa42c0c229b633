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
                         static_cast<int>(run.threads), 1e9 / rate->second.value, run.family_index,
                         run.per_family_instance_index});
    }
}

void TableReporter::Finalize() {
    // Repetitions come interleaved; the table follows the order of registration.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        return std::tie(a.family, a.instance) < std::tie(b.family, b.instance);
    });
    // One line for each way, message and thread count: its fastest repetition. What slows a
    // repetition down here is the machine, never the code, so the fastest is the truest.
    std::map<std::tuple<std::string, std::string, int>, std::vector<double>> repetitions;
    std::vector<std::tuple<std::string, std::string, int>> order;
    for (const Row& row : rows_) {
        const auto key = std::make_tuple(row.way, row.messageLength, row.threads);
        if (repetitions[key].empty()) order.push_back(key);
        repetitions[key].push_back(row.nanosecondsPerRecord);
    }
    const auto fastest = [&](const std::tuple<std::string, std::string, int>& key) {
        const std::vector<double>& values = repetitions[key];
        return *std::min_element(values.begin(), values.end());
    };
    const auto ratio = [&](double nanoseconds, const std::string& way,
                           const std::string& messageLength, int threads) {
        const auto key = std::make_tuple(way, messageLength, threads);
        return repetitions.count(key) ? nanoseconds / fastest(key) : 0.0;
    };
    // The listener's rows: against LogInfo with nobody listening, and what the echo adds
    // against the echo's own floor, one sendmsg to a listener.
    std::printf("%-24s %-9s %7s %14s %9s %11s %11s %14s\n", "way", "message", "threads",
                "ns per record", "x floor", "x log4cpp", "x LogInfo", "echo x sendmsg");
    for (const auto& key : order) {
        const auto& [way, messageLength, threads] = key;
        const double nanoseconds = fastest(key);
        std::printf("%-24s %-9s %7d %14.0f %9.2f %11.2f", way.c_str(),
                    messageLength == "0" ? "147 B rec" : "1000 ch", threads, nanoseconds,
                    ratio(nanoseconds, "floor", messageLength, threads),
                    ratio(nanoseconds, "log4cpp", messageLength, threads));
        if (const auto alone_key = std::make_tuple(std::string("LogInfo"), messageLength, threads);
            way.rfind("LogInfo, ", 0) == 0 && repetitions.count(alone_key)) {
            const double alone = fastest(alone_key);
            std::printf(" %11.2f", nanoseconds / alone);
            const double echo =
                ratio(nanoseconds - alone, "sendmsg, listener", messageLength, threads);
            if (echo != 0) std::printf(" %14.2f", echo);
        }
        std::printf("\n");
    }
}

}  // namespace daridav::bench
