// Collects every run and prints them as one table, each row against the floor.
#pragma once

#include <benchmark/benchmark.h>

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
    };
    std::vector<Row> rows_;
};

}  // namespace daridav::bench
