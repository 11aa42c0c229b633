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

}  // namespace

void reportListenerIntake(bool smoke) {
    const std::string copy = benchFile("intake.txt");
    const std::string errors = benchFile("intake.err");
    std::filesystem::remove(copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::string output = "--output=" + copy;
    char* argv[] = {const_cast<char*>(DARIDAV_DEBUGVIEW), const_cast<char*>(output.c_str()),
                    nullptr};
    pid_t listener = -1;
    const int spawned = posix_spawn(&listener, DARIDAV_DEBUGVIEW, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 ||
        !waitFor([&] { return readWhole(errors).find("listening on") != std::string::npos; },
                 std::chrono::seconds(10))) {
        std::printf("\nlistener intake: the listener did not start: %s\n",
                    readWhole(errors).c_str());
        if (listener > 0) kill(listener, SIGKILL);
        return;
    }
    const long texts = smoke ? 2000 : 100000;
    // Until an echo has found the listener (a look for listeners comes every 100 ms), which
    // is no part of the burst.
    if (!waitFor(
            [&] {
                LogInfo("intake starts");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return readWhole(copy).find("intake starts") != std::string::npos;
            },
            std::chrono::seconds(10))) {
        std::printf("\nlistener intake: the listener heard nothing\n");
        kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
        return;
    }
    const auto start = Clock::now();
    for (long text = 0; text < texts; ++text) LogInfo("burst text %06ld", text);
    const auto sent = Clock::now();
    // As a host ends its log: what the host still holds for the listener goes now.
    DeInitLogFile();
    // Done once the copy has stopped growing for a while, or holds every text.
    size_t size = 0;
    auto lastGrowth = Clock::now();
    (void)waitFor(
        [&] {
            const size_t now = std::filesystem::exists(copy) ? std::filesystem::file_size(copy) : 0;
            if (now != size) {
                size = now;
                lastGrowth = Clock::now();
            }
            return Clock::now() - lastGrowth > std::chrono::milliseconds(300);
        },
        std::chrono::seconds(60));
    kill(listener, SIGINT);
    int status = 0;
    waitpid(listener, &status, 0);
    const std::string copied = readWhole(copy);
    const long taken = countOf(copied, "burst text ");
    const double sendSeconds = std::chrono::duration<double>(sent - start).count();
    const double takeSeconds = std::chrono::duration<double>(lastGrowth - start).count();
    std::printf(
        "\nlistener with --output, one host thread: %ld texts echoed at %.0f a second; the "
        "listener took in and copied %ld of them at %.0f a second; %ld drop reports\n",
        texts, texts / sendSeconds, taken, taken / takeSeconds, countOf(copied, " dropped"));
    std::filesystem::remove(copy);
    std::filesystem::remove(errors);
}

}  // namespace daridav::bench
