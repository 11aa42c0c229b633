// Runs a test host as a real child process, one scenario per process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/record_shape.h"

namespace daridav::test {

struct HostRun {
    pid_t pid = 0;
    int exitCode = -1;      // when it exited
    int termSignal = 0;     // when a signal ended it
    bool timedOut = false;  // killed for running past its deadline
    std::string output;     // standard output
    std::string errors;     // standard error
    // From its start until it was reaped: a case whose records come out right may still
    // have waited out a bound on the way.
    std::chrono::steady_clock::duration took{};
};

struct HostOptions {
    std::string program = DARIDAV_SCENARIO_HOST;
    std::vector<std::string> environment{};  // NAME=value, added to the test's own
    bool onlyTheGivenEnvironment = false;    // then none of the test's own is passed on
    std::vector<std::string> prefix{};       // a command that runs the host, e.g. valgrind
    std::string workingDirectory{};          // the test's own when empty
    int timeoutSeconds = 30;                 // then it is killed, and the run says so
};

// One command of the scenario host and its arguments, such as {"log", "info", "started"}.
using Step = std::vector<std::string>;
// What a host does, step by step, in a process of its own.
using Scenario = std::vector<Step>;

// Runs options.program (the scenario host unless said otherwise) with the scenario.
HostRun runHost(const Scenario& scenario, const HostOptions& options = {});

// Runs options.program with these arguments, as they are.
HostRun runProgram(const std::vector<std::string>& arguments, const HostOptions& options);

// The scenario host's command line for a scenario, for startProgram.
std::vector<std::string> hostCommandLine(const Scenario& scenario);

// A child process of the test's, started in the background. Left unreaped when it goes out
// of scope, as a failed assertion lets it go, it is killed with every process it started
// (a listener that `script` runs, a host's own children), so that a failing test leaves
// nothing running after it.
class StartedProgram {
  public:
    explicit StartedProgram(pid_t pid) noexcept : pid_(pid), unreaped_(pid > 0) {}
    ~StartedProgram() { killWithAllItStarted(); }
    StartedProgram(StartedProgram&& other) noexcept
        : pid_(other.pid_), unreaped_(std::exchange(other.unreaped_, false)) {}
    StartedProgram& operator=(StartedProgram&& other) noexcept {
        if (this != &other) {
            killWithAllItStarted();
            pid_ = other.pid_;
            unreaped_ = std::exchange(other.unreaped_, false);
        }
        return *this;
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Its pid, reaped or not; -1 when nothing was started.
    pid_t pid() const noexcept { return pid_; }
    void signal(int number) const noexcept;
    // Waits for it to end, at most timeoutSeconds, after which it is killed with all it
    // started; fills exitCode and termSignal, or timedOut.
    void waitFor(HostRun& run, int timeoutSeconds = 30);
    void killWithAllItStarted() noexcept;

  private:
    pid_t pid_;
    bool unreaped_;
};

// Starts a program without waiting; its output goes to the given files. The environment's
// variables replace the test's own of the same name, or with onlyTheGivenEnvironment are
// all the program gets.
StartedProgram startProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment,
                            const std::string& outputFile, const std::string& errorFile,
                            const std::string& workingDirectory = {},
                            bool onlyTheGivenEnvironment = false);

// Waits for a started program and fills exitCode and termSignal. One still running after
// timeoutSeconds is killed, and timedOut set.
inline void waitForProgram(StartedProgram& program, HostRun& run, int timeoutSeconds = 30) {
    program.waitFor(run, timeoutSeconds);
}

// For a host whose signal handlers do what handlers may not (log through log4cpp, call
// exit()) on purpose: ThreadSanitizer is told not to report it.
inline constexpr char kHandlersMayBreakSignalSafety[] =
    "TSAN_OPTIONS=halt_on_error=1:report_signal_unsafe=0";

// Exited with this status. ThreadSanitizer calls exit handlers through a wrapper of its own,
// which drops the status that the C library hands them: there, only that it exited.
::testing::AssertionResult exitedWith(const HostRun& run, int status);

// Exited with 0, with nothing on standard error and no failed expectation of the host's.
::testing::AssertionResult ranCleanly(const HostRun& run);

}  // namespace daridav::test
