// Collects every run and prints them as one table, each row against the floor and against
// log4cpp used directly, in the order the ways were registered.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace daridav::bench {

class TableReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

  private:
    struct Row {
        std::string way;
        std::string messageLength;
        int threads;
        double nanosecondsPerRecord;
        int64_t family;  // registration order, whatever order the runs came in
        int64_t instance;
    };
    std::vector<Row> rows_;
};

}  // namespace daridav::bench
