// What a caller waits and what the machine spends: each call timed alone in a large sample,
// with the process's CPU time per record, for log4cpp used directly and for LogInfo.
#pragma once

namespace daridav::bench {

// Prints one table: percentiles of the call's latency and CPU per record at 1 to 16
// threads, 32 threads crowded on 2 CPUs, and the resident memory each logging thread adds.
// smoke: a small sample, only to prove that it runs.
void reportLatencies(bool smoke);

}  // namespace daridav::bench
