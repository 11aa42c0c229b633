// The kernel's sleep and wake on a word, played by the test, for driving the lock through
// the interleavings that a real run meets only now and then: the test knows who sleeps, and
// may step in at the moment a sleeper is about to look at the word, or a waker has woken
// nobody, to run other threads' steps there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace daridav::test {

class ScriptedThreadWait {
  public:
    static ScriptedThreadWait& instance();

    // Each runs once, at its next moment, on the thread that reaches it: a sleeper just
    // before it looks whether the word still holds its value; a waker just after a wake-up
    // that found nobody asleep.
    void beforeNextSleep(std::function<void()> step);
    void afterNextWakeOfNobody(std::function<void()> step);

    // Waits until this many threads sleep; false after the deadline.
    bool waitUntilAsleep(int sleepers, std::chrono::milliseconds deadline);
    // How many sleeps ended because their time ran out, rather than by a wake-up.
    int sleepsThatTimedOut();

    // For the lock, through the platform's own functions.
    void sleepWhileEquals(const std::atomic<int>& word, int value, int milliseconds);
    bool wakeOne();

  private:
    std::function<void()> take(std::function<void()>& step);

    std::mutex mutex_;
    std::condition_variable changed_;
    int asleep_ = 0;
    int wakesOwed_ = 0;
    int timedOut_ = 0;
    std::function<void()> beforeSleep_;
    std::function<void()> afterWakeOfNobody_;
};

}  // namespace daridav::test
