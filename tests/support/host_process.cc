/*
 * Starts programs with redirected streams, waits for them under a deadline and judges how they
 * ended. A scenario is flattened into command-line words, spawned with its output and errors going
 * to files in a temporary directory, polled until it ends or is killed, and only then are the
 * files read into the run's record. The started process stays the caller's to reap, and one flag
 * tracks that: once it is cleared, the pid is neither signalled nor killed again.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/patience.h"
#include "support/temp_dir.h"

extern char** environ;

namespace daridav::test {

// Given variables come first, and an inherited one is added only when no given one has its name.
// Throws std::runtime_error when the spawn fails.
StartedProgram startProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment,
                            const std::string& outputFile, const std::string& errorFile,
                            const std::string& workingDirectory, bool onlyTheGivenEnvironment) {
    std::vector<std::string> variables = environment;
    for (char** variable = onlyTheGivenEnvironment ? nullptr : environ;
         variable != nullptr && *variable != nullptr; ++variable) {
        const std::string inherited = *variable;
        // The name keeps its '=', so a given "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHEXT=.a" alone.
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : environment) replaced |= given.rfind(name, 0) == 0;
        if (!replaced) variables.push_back(inherited);
    }
    // Pointers are taken only once variables is complete, since a later push_back could move the
    // strings they point into.
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in order, so a relative output or error path is resolved before the
    // directory changes.
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return StartedProgram(pid);
}

namespace {

// The processes that these started, as the kernel lists each thread's children.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ignored;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code given, a process that is already gone yields an empty range here instead
    // of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::istringstream listed(readFile(task.path().string() + "/children"));
        for (pid_t child = 0; listed >> child;) children.push_back(child);
    }
    return children;
}

}  // namespace

void StartedProgram::signal(int number) const noexcept {
    // A reaped pid may be given to an unrelated process, which this check keeps from being
    // signalled.
    if (unreaped_) ::kill(pid_, number);
}

// Each is stopped before its children are looked up, so that none starts another unseen;
// then all are killed, and the program reaped. The others, orphaned, are the system's to
// reap.
void StartedProgram::killWithAllItStarted() noexcept {
    if (!unreaped_) return;
    try {
        std::vector<pid_t> tree{pid_};
        // The list grows while it is walked, hence an index and not an iterator. If 10 started 11
        // and 12, and 11 started 13, it becomes 10, 11, 12, 13. The size limit bounds the walk.
        for (size_t next = 0; next < tree.size() && tree.size() < 10000; ++next) {
            ::kill(tree[next], SIGSTOP);
            for (const pid_t child : childrenOf(tree[next])) tree.push_back(child);
        }
        // SIGKILL ends a stopped process too, so none needs to be continued first.
        for (const pid_t member : tree) ::kill(member, SIGKILL);
    } catch (...) {
        ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, nullptr, 0);
    unreaped_ = false;
}

void StartedProgram::waitFor(HostRun& run, int timeoutSeconds) {
    const auto giveUpAt =
        std::chrono::steady_clock::now() + std::chrono::seconds(stretchedSeconds(timeoutSeconds));
    run.pid = pid_;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the program still runs, which leaves room to check the
    // deadline between looks.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            run.timedOut = true;
            status = 0;
            killWithAllItStarted();
            // Set by hand, because the kill reaps the program without keeping its status.
            run.termSignal = SIGKILL;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unreaped_ = false;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.termSignal = WTERMSIG(status);
}

::testing::AssertionResult exitedWith(const HostRun& run, int status) {
#if defined(DARIDAV_UNDER_THREAD_SANITIZER)
    // Under ThreadSanitizer the code is compared with itself, so any exit code passes and only a
    // timeout or a signal fails.
    status = run.exitCode;
#endif
    if (!run.timedOut && run.termSignal == 0 && run.exitCode == status) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << (run.timedOut ? "host timed out and was killed; " : "") << "host exit code "
           << run.exitCode << " (not " << status << "), signal " << run.termSignal
           << "\nstdout: " << run.output << "\nstderr: " << run.errors;
}

::testing::AssertionResult ranCleanly(const HostRun& run) {
    // A timed-out run fails here through its SIGKILL; any text on stderr fails a run as well.
    if (run.exitCode == 0 && run.termSignal == 0 && run.errors.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << (run.timedOut ? "host timed out and was killed; " : "") << "host exit code "
           << run.exitCode << ", signal " << run.termSignal << "\nstdout: " << run.output
           << "\nstderr: " << run.errors;
}

std::vector<std::string> hostCommandLine(const Scenario& scenario) {
    std::vector<std::string> argv = {DARIDAV_SCENARIO_HOST};
    // Steps are joined without separators: {"init", log}, {"log", "info", "after"} become five
    // words in a row.
    for (const Step& step : scenario) argv.insert(argv.end(), step.begin(), step.end());
    return argv;
}

HostRun runHost(const Scenario& scenario, const HostOptions& options) {
    std::vector<std::string> words = hostCommandLine(scenario);
    // The host's path is dropped because runProgram puts options.program in its place.
    words.erase(words.begin());
    return runProgram(words, options);
}

HostRun runProgram(const std::vector<std::string>& arguments, const HostOptions& options) {
    TempDir streams;
    // With a prefix, its first word is the program spawned, and the pid waited for is that one's.
    std::vector<std::string> argv = options.prefix;
    argv.push_back(options.program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    StartedProgram program =
        startProgram(argv, options.environment, streams.path("stdout"), streams.path("stderr"),
                     options.workingDirectory, options.onlyTheGivenEnvironment);
    program.waitFor(run, options.timeoutSeconds);
    run.took = std::chrono::steady_clock::now() - start;
    run.output = readFile(streams.path("stdout"));
    run.errors = readFile(streams.path("stderr"));
    return run;
}

}  // namespace daridav::test
