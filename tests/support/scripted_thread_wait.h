// The kernel's sleep and wake on a word, played by the test, for driving the lock through
// the interleavings that a real run meets only now and then: the test knows who sleeps on
// which word, and may step in at the moment a sleeper is about to look at the word, has
// just been woken, or a waker has woken nobody, to run other threads' steps there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace daridav::test {

class ScriptedThreadWait {
  public:
    static ScriptedThreadWait& instance();

    // Each runs once, at its next moment, on the thread that reaches it: a sleeper just
    // before it looks whether the word still holds its value, or just after a wake-up, before
    // it looks at the lock again; a waker just after a wake-up that found nobody asleep.
    void beforeNextSleep(std::function<void()> step);
    void afterNextWakeUp(std::function<void()> step);
    void afterNextWakeOfNobody(std::function<void()> step);

    // Waits until this many threads sleep, on any word; false after the deadline.
    bool waitUntilAsleep(int sleepers, std::chrono::milliseconds deadline);
    // How many sleeps ended because their time ran out, rather than by a wake-up. A sleep's
    // time runs out only after kSleepsEnd, whatever the lock asked for: a lost wake-up shows
    // as a sleep that timed out, never a slow step of the test's as one.
    int sleepsThatTimedOut();
    static constexpr std::chrono::milliseconds kSleepsEnd{3000};
    // How many wake-ups were asked for, on any word, whether they found a sleeper or not.
    int wakeUpsAsked();
    // Ends one sleep, on any word, as a spurious wake-up would; false when nobody sleeps.
    bool wakeAnySleeperAsIfSpuriously();

    // For the lock, through the platform's own functions.
    void sleepWhileEquals(const std::atomic<int>& word, int value);
    bool wakeOne(const std::atomic<int>& word);

  private:
    struct Sleepers {
        int asleep = 0;
        int wakesOwed = 0;
    };
    std::function<void()> take(std::function<void()>& step);
    int asleepInAll() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const std::atomic<int>*, Sleepers> sleepers_;
    int timedOut_ = 0;
    int wakeUpsAsked_ = 0;
    std::function<void()> beforeSleep_;
    std::function<void()> afterWakeUp_;
    std::function<void()> afterWakeOfNobody_;
};

}  // namespace daridav::test
