/*
 * Stands in for the platform's sleep and wake on a word, with one mutex and one condition variable
 * for all words. The platform functions at the end hand each sleep and wake to a single shared
 * object, which counts per word the threads asleep and the wake-ups owed to them. A waker adds a
 * debt, and a sleeper on that word pays it off as it leaves.
 */
#include "support/scripted_thread_wait.h"

#include <utility>

#include "platform.h"

namespace daridav::test {

ScriptedThreadWait& ScriptedThreadWait::instance() {
    static ScriptedThreadWait waits;
    return waits;
}

// A step set before the last one has run replaces it.
void ScriptedThreadWait::beforeNextSleep(std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    beforeSleep_ = std::move(step);
}

void ScriptedThreadWait::afterNextWakeUp(std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    afterWakeUp_ = std::move(step);
}

void ScriptedThreadWait::afterNextWakeOfNobody(std::function<void()> step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    afterWakeOfNobody_ = std::move(step);
}

// Emptying the slot under the mutex makes a step run once. The caller runs it with the mutex
// released, so a step may itself sleep, wake or set another step.
std::function<void()> ScriptedThreadWait::take(std::function<void()>& step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(step, nullptr);
}

int ScriptedThreadWait::asleepInAll() const {
    int asleep = 0;
    // A woken thread stays in asleep until it has the mutex again: with 2 asleep and 1 wake-up
    // owed, 1 counts as sleeping.
    for (const auto& [word, sleepers] : sleepers_) asleep += sleepers.asleep - sleepers.wakesOwed;
    return asleep;
}

bool ScriptedThreadWait::waitUntilAsleep(int sleepers, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return asleepInAll() >= sleepers; });
}

int ScriptedThreadWait::sleepsThatTimedOut() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
}

int ScriptedThreadWait::wakeUpsAsked() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return wakeUpsAsked_;
}

// As the kernel does, the look at the word and the falling asleep are one step for a waker.
void ScriptedThreadWait::sleepWhileEquals(const std::atomic<int>& word, int value) {
    if (const std::function<void()> step = take(beforeSleep_)) step();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The mutex is held from this look until the wait releases it, so no wakeOne can fall
        // between. Returning here skips the afterWakeUp_ step.
        if (word.load() != value) return;
        // The reference outlasts the wait: map entries stay in place when others are added, and
        // none is erased.
        Sleepers& sleepers = sleepers_[&word];
        ++sleepers.asleep;
        changed_.notify_all();
        const bool woken =
            changed_.wait_for(lock, kSleepsEnd, [&] { return sleepers.wakesOwed > 0; });
        if (woken) {
            --sleepers.wakesOwed;
        } else {
            ++timedOut_;
        }
        --sleepers.asleep;
        changed_.notify_all();
    }
    // Also reached after a sleep that timed out.
    if (const std::function<void()> step = take(afterWakeUp_)) step();
}

bool ScriptedThreadWait::wakeAnySleeperAsIfSpuriously() {
    bool wokeOne = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [word, sleepers] : sleepers_) {
            if (sleepers.asleep > sleepers.wakesOwed) {
                ++sleepers.wakesOwed;
                wokeOne = true;
                break;
            }
        }
    }
    changed_.notify_all();
    return wokeOne;
}

bool ScriptedThreadWait::wakeOne(const std::atomic<int>& word) {
    bool wokeOne = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++wakeUpsAsked_;
        Sleepers& sleepers = sleepers_[&word];
        // With 1 asleep and 1 already owed, a second wake-up finds nobody, so debts never
        // outnumber sleepers.
        if (sleepers.asleep > sleepers.wakesOwed) {
            ++sleepers.wakesOwed;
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

// The last argument is ignored; kSleepsEnd bounds the sleep instead. Being noexcept, this ends the
// process if a step throws.
void sleepWhileEquals(std::atomic<int>& word, int value, int) noexcept {
    test::ScriptedThreadWait::instance().sleepWhileEquals(word, value);
}

bool wakeOne(std::atomic<int>& word) noexcept {
    return test::ScriptedThreadWait::instance().wakeOne(word);
}

bool callerRunsRealTime() noexcept {
    return false;
}

int cpusOfTheCaller() noexcept {
    return 4;
}

}  // namespace daridav::platform
