// daridav-load-check [records per thread]: sixteen threads of a real host log that many
// random messages each (625,000 by default: ten million in all) into a temporary log, which
// is then read back, checked and removed. Prints what it checked; exits 1 on any fault.
#include <chrono>
#include <cstdio>
#include <string>

#include "support/host_process.h"
#include "support/load_check.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    using namespace daridav::test;
    constexpr int kThreads = 16;
    const long records = argc > 1 ? std::stol(argv[1]) : 625000;
    TempDir dir;
    const std::string log = dir.path("log.html");
    const auto started = std::chrono::steady_clock::now();
    const HostRun run = runHost(
        {{"init", log}, {"load", std::to_string(kThreads), std::to_string(records)}, {"deinit"}},
        {.timeoutSeconds = 24 * 3600});
    const auto logged = std::chrono::steady_clock::now();
    if (run.exitCode != 0 || !run.errors.empty()) {
        std::printf("the host failed: exit code %d, signal %d\n%s%s", run.exitCode, run.termSignal,
                    run.output.c_str(), run.errors.c_str());
        return 1;
    }
    const LoadCheck check = checkLoadLog(log, kThreads, records);
    const auto seconds = [](auto from, auto to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::printf("logged %ld records from %d threads in %.1f s, read back in %.1f s\n",
                records * kThreads, kThreads, seconds(started, logged),
                seconds(logged, std::chrono::steady_clock::now()));
    if (!check.failure.empty()) {
        std::printf("FAULT: %s\n", check.failure.c_str());
        return 1;
    }
    std::printf(
        "checked %ld records: each exactly the message sent (tag, line feeds as CR LF, "
        "markup and bytes above 127 unchanged), %ld of them cut at 2047 characters, none "
        "lost, each thread's in order\n",
        check.records, check.cut);
    return 0;
}
