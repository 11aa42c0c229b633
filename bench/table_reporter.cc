#include "table_reporter.h"

#include <cstdio>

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
    std::printf("%-20s %-9s %7s %14s %9s\n", "way", "message", "threads", "ns per record",
                "x floor");
    for (const Row& row : rows_) {
        double floor = 0;
        for (const Row& other : rows_) {
            if (other.way == "floor" && other.messageLength == row.messageLength &&
                other.threads == row.threads) {
                floor = other.nanosecondsPerRecord;
            }
        }
        const char* message = row.messageLength == "0" ? "147 B rec" : "1000 ch";
        std::printf("%-20s %-9s %7d %14.0f %9.2f\n", row.way.c_str(), message, row.threads,
                    row.nanosecondsPerRecord, floor > 0 ? row.nanosecondsPerRecord / floor : 0.0);
    }
}

}  // namespace daridav::bench
