#include "listener_intake.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "daridav.h"

namespace daridav::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Waits, a bounded time, until condition holds.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds deadline) {
    const auto giveUpAt = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() > giveUpAt) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

long countOf(const std::string& text, const std::string& what) {
    long count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
        ++count;
    }
    return count;
}

// The running listener, copying to a file of the run's own.
class RunningListener {
  public:
    RunningListener() {
        std::filesystem::remove(copy_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string output = "--output=" + copy_;
        char* argv[] = {const_cast<char*>(DARIDAV_DEBUGVIEW), const_cast<char*>(output.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, DARIDAV_DEBUGVIEW, &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningListener() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove(copy_);
        std::filesystem::remove(errors_);
    }
    RunningListener(const RunningListener&) = delete;
    RunningListener& operator=(const RunningListener&) = delete;

    bool hasStarted() const {
        return pid_ > 0 &&
               waitFor([&] { return readWhole(errors_).find("listening on") != std::string::npos; },
                       std::chrono::seconds(10));
    }
    std::string errors() const { return readWhole(errors_); }
    std::string copied() const { return readWhole(copy_); }

    // Once the copy has stopped growing for a while: when it last grew.
    Clock::time_point whenCopyEnds() const {
        size_t size = 0;
        auto lastGrowth = Clock::now();
        (void)waitFor(
            [&] {
                const size_t now =
                    std::filesystem::exists(copy_) ? std::filesystem::file_size(copy_) : 0;
                if (now != size) {
                    size = now;
                    lastGrowth = Clock::now();
                }
                return Clock::now() - lastGrowth > std::chrono::milliseconds(300);
            },
            std::chrono::seconds(60));
        return lastGrowth;
    }

  private:
    const std::string copy_ = benchFile("intake.txt");
    const std::string errors_ = benchFile("intake.err");
    pid_t pid_ = -1;
};

void printRow(const char* senders, long texts, double sendSeconds, const std::string& copied,
              double takeSeconds) {
    const long taken = countOf(copied, "burst text ");
    std::printf(
        "listener with --output, %s: %ld texts echoed at %.0f a second; the listener took in "
        "and copied %ld of them at %.0f a second; %ld drop reports\n",
        senders, texts, texts / sendSeconds, taken, taken / takeSeconds,
        countOf(copied, " dropped"));
}

void burstFromThisThread(long texts) {
    RunningListener listener;
    if (!listener.hasStarted()) {
        std::printf("listener intake: the listener did not start: %s\n", listener.errors().c_str());
        return;
    }
    // Until an echo has found the listener (a look for listeners comes every 100 ms), which
    // is no part of the burst.
    if (!waitFor(
            [&] {
                LogInfo("intake starts");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return listener.copied().find("intake starts") != std::string::npos;
            },
            std::chrono::seconds(10))) {
        std::printf("listener intake: the listener heard nothing\n");
        return;
    }
    const auto start = Clock::now();
    for (long text = 0; text < texts; ++text) LogInfo("burst text %06ld", text);
    const auto sent = Clock::now();
    // As a host ends its log: what the host still holds for the listener goes now.
    DeInitLogFile();
    const auto copyEnds = listener.whenCopyEnds();
    printRow("one host thread", texts, std::chrono::duration<double>(sent - start).count(),
             listener.copied(), std::chrono::duration<double>(copyEnds - start).count());
}

// Hosts of their own, this program again: each says it is ready, waits for its standard
// input to end, then echoes its share, all at once, as far more than one host can.
void burstFromHosts(int hosts, long texts) {
    RunningListener listener;
    int start[2];
    if (!listener.hasStarted() || pipe(start) != 0) {
        std::printf("listener intake: the listener did not start: %s\n", listener.errors().c_str());
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, start[0], 0);
    posix_spawn_file_actions_addclose(&actions, start[1]);
    std::string share = std::to_string(texts / hosts);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(kEchoBurstOption),
                    share.data(), nullptr};
    std::vector<pid_t> spawned;
    for (int host = 0; host < hosts; ++host) {
        pid_t pid = -1;
        if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) == 0) {
            spawned.push_back(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    close(start[0]);
    const auto allReady = [&] { return countOf(listener.copied(), "host ready") == hosts; };
    const bool ready =
        static_cast<int>(spawned.size()) == hosts && waitFor(allReady, std::chrono::seconds(10));
    const auto begun = Clock::now();
    close(start[1]);  // off they go, or, if not all are ready, they end
    for (const pid_t pid : spawned) waitpid(pid, nullptr, 0);
    const auto sent = Clock::now();
    if (!ready) {
        std::printf("listener intake: the hosts were not heard\n");
        return;
    }
    const auto copyEnds = listener.whenCopyEnds();
    const std::string senders = std::to_string(hosts) + " host processes";
    printRow(senders.c_str(), texts / hosts * hosts,
             std::chrono::duration<double>(sent - begun).count(), listener.copied(),
             std::chrono::duration<double>(copyEnds - begun).count());
}

}  // namespace

void reportListenerIntake(bool smoke) {
    std::printf("\n");
    burstFromThisThread(smoke ? 2000 : 100000);
    burstFromHosts(4, smoke ? 8000 : 2000000);
}

int echoBurst(long texts) {
    // Heard once this host has found the listener; the first echo looks for it at once.
    LogInfo("host ready");
    char ignored;
    while (read(0, &ignored, 1) > 0) {
    }
    for (long text = 0; text < texts; ++text) LogInfo("burst text %06ld", text);
    DeInitLogFile();
    return 0;
}

}  // namespace daridav::bench
