#include "debugview_write_interrupter.h"

#include <signal.h>

#include <chrono>

namespace daridav::debugview {
namespace {

// Ignored by default, and sent by nothing else the listener uses.
constexpr int kInterruptSignal = SIGURG;
constexpr std::chrono::milliseconds kInterval{10};

void doNothing(int) {}

}  // namespace

void WriteInterrupter::installHandler() {
    struct sigaction action {};
    action.sa_handler = doNothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted write returns
    (void)::sigaction(kInterruptSignal, &action, nullptr);  // fails only for a bad signal
}

WriteInterrupter::WriteInterrupter(pthread_t target)
    : target_(target), thread_([this] { interruptWhileArmed(); }) {}

WriteInterrupter::~WriteInterrupter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteInterrupter::arm(std::chrono::steady_clock::time_point from) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        armedFrom_ = from;
    }
    changed_.notify_all();
}

void WriteInterrupter::disarm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void WriteInterrupter::interruptWhileArmed() {
    // Its own thread takes none of the signal: it goes to the target alone.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, kInterruptSignal);
    ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        changed_.wait(lock, [this] { return armed_ || ending_; });
        if (ending_) break;
        if (changed_.wait_until(lock, armedFrom_, [this] { return ending_ || !armed_; })) {
            continue;
        }
        while (armed_ && !ending_) {
            (void)::pthread_kill(target_, kInterruptSignal);  // the target outlives this
            changed_.wait_for(lock, kInterval, [this] { return ending_; });
        }
    }
}

}  // namespace daridav::debugview
