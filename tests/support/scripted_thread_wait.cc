#include "support/scripted_thread_wait.h"

#include <utility>

#include "platform.h"

namespace daridav::test {

ScriptedThreadWait& ScriptedThreadWait::instance() {
    static ScriptedThreadWait waits;
    return waits;
}

void ScriptedThreadWait::beforeNextSleep(std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    beforeSleep_ = std::move(step);
}

void ScriptedThreadWait::afterNextWakeOfNobody(std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    afterWakeOfNobody_ = std::move(step);
}

std::function<void()> ScriptedThreadWait::take(std::function<void()>& step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(step, nullptr);
}

bool ScriptedThreadWait::waitUntilAsleep(int sleepers, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return asleep_ - wakesOwed_ >= sleepers; });
}

int ScriptedThreadWait::sleepsThatTimedOut() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
}

// As the kernel does, the look at the word and the falling asleep are one step for a waker.
void ScriptedThreadWait::sleepWhileEquals(const std::atomic<int>& word, int value,
                                          int milliseconds) {
    if (const std::function<void()> step = take(beforeSleep_)) step();
    std::unique_lock<std::mutex> lock(mutex_);
    if (word.load() != value) return;
    ++asleep_;
    changed_.notify_all();
    const bool woken = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                         [&] { return wakesOwed_ > 0; });
    if (woken) {
        --wakesOwed_;
    } else {
        ++timedOut_;
    }
    --asleep_;
    changed_.notify_all();
}

bool ScriptedThreadWait::wakeOne() {
    bool wokeOne = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (asleep_ > wakesOwed_) {
            ++wakesOwed_;
            wokeOne = true;
        }
    }
    changed_.notify_all();
    if (!wokeOne) {
        if (const std::function<void()> step = take(afterWakeOfNobody_)) step();
    }
    return wokeOne;
}

}  // namespace daridav::test

// The platform's waits, as the lock calls them, played by the script.
namespace daridav::platform {

void sleepWhileEquals(std::atomic<int>& word, int value, int milliseconds) noexcept {
    test::ScriptedThreadWait::instance().sleepWhileEquals(word, value, milliseconds);
}

bool wakeOne(std::atomic<int>&) noexcept {
    return test::ScriptedThreadWait::instance().wakeOne();
}

bool callerRunsRealTime() noexcept {
    return false;
}

int cpusOfTheCaller() noexcept {
    return 4;
}

}  // namespace daridav::platform
