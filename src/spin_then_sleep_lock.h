// The lock that our message calls take before log4cpp's own lock of the category, which
// then never makes them wait. A record's write takes a microsecond or two, so a caller
// that finds the lock taken spins a moment, as long as no other caller spins, which on a
// machine with idle cores is cheaper than a wake-up; otherwise it sleeps in the kernel
// until a holder releases it, so that the scheduler runs the holder at once, whatever its
// priority or however crowded the CPUs are. It promises no order: like glibc's mutex, a
// running caller may take it ahead of sleeping ones; but while spinners pass the lock among
// themselves, a sleeper is woken every little while, so that none sleeps through a long
// stretch of other callers' records, and one that is passed over for a whole slice all the
// same is handed the lock before anyone else may take it. A holder wakes nobody for a
// lock that a spinner, or a caller on its way (OnTheWay), is about to take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "bounds.h"
#include "cache_line.h"
#include "thread_annotations.h"

namespace daridav {

// How a thread waits for the lock, from its scheduling policy and the CPUs it may run on;
// looked up again every so often, since two system calls at every wait would cost more
// than the spin. Kept in the thread's own state, which starts it zeroed: look up now.
struct WaitingHabits {
    int mostSpinners = 0;  // it spins only while fewer others do
    bool spinsWhenWoken = false;
    int waitsUntilLookAgain = 0;
};

class DARIDAV_CAPABILITY("lock") SpinThenSleepLock {
  public:
    // A sleeper looks whether the holder has moved this often, and gives up once it has
    // found it where it was for the whole standstill, the bound of the exit's own wait.
    static constexpr std::chrono::milliseconds kSlice = bounds::kLockSlice;
    static constexpr std::chrono::seconds kLongestStandstill = bounds::kStuckWrite;
    // A sleeper that callers coming after it keep passing by for this long is handed the
    // lock at the next release, before any spinner or newcomer may take it.
    static constexpr std::chrono::milliseconds kPassedOverAfter = bounds::kLockPassedOver;

    // False, without the lock, when its holder has not let it go for the whole of three
    // seconds of waiting: stopped or stuck in a write that never returns (a hung network
    // file system, a FUSE file). A call must never wait for ever, least of all in an exit
    // handler, which the exit waits for. The three seconds are counted while the process
    // runs: signals never shorten them, and a whole process stopped and resumed meanwhile
    // counts as one slice of the wait, however long the stop, since its holder moves again too.
    // Once one caller has given up so, the holder counts as stuck until it lets go: later
    // callers give up at once rather than wait three seconds of their own behind it.
    bool lock(WaitingHabits& caller) noexcept DARIDAV_TRY_ACQUIRE(true);
    class OnTheWay;
    // The same, for a caller that counted itself on its way.
    bool lock(WaitingHabits& caller, OnTheWay& way) noexcept DARIDAV_TRY_ACQUIRE(true);
    void unlock(const WaitingHabits& caller) noexcept DARIDAV_RELEASE();
    // True while the holder is one that a caller gave up on and it has not let go since.
    bool holderIsStuck() const noexcept;

  private:
    enum : int { kFree, kHeld, kHandedOver };
    void wakeUnlessAnotherTakesIt(const WaitingHabits& caller, int sleepers) noexcept;
    bool tryLock() noexcept;
    bool takeHandedOver() noexcept;
    bool spinUntilTaken() noexcept;
    bool lockWhileSpinning(int mostSpinners) noexcept;
    void wakeASleeper() noexcept;
    bool aSleeperIsDueForItsTurn(int sleepers) noexcept;

    std::atomic<int> taken_{kFree};  // an int, which the kernel can sleep on
    std::atomic<int> spinners_{0};
    std::atomic<int> sleepers_{0};
    // The sleepers passed over for a whole slice, which a release hands the lock to, and
    // the count of those hand-overs, which they sleep on.
    std::atomic<int> passedOver_{0};
    std::atomic<int> handOvers_{0};
    // From a wake-up until the woken sleeper runs: another wake-up meanwhile would only
    // rouse a second thread to find the lock taken.
    std::atomic<bool> wakeUnderWay_{false};
    std::atomic<int64_t> lastWakeNanoseconds_{0};
    // Counted up by each holder as it lets go: a sleeper that sees it stand still for all
    // of its slices knows the holder is stuck. Written only under the lock.
    std::atomic<uint32_t> releases_{0};
    // One more than the count of releases at which a caller last gave up; 0 before any did.
    std::atomic<uint64_t> stuckAtRelease_{0};
    // The callers on their way, on a line of its own: each counts itself in and out while
    // another holds the lock, whose line they would otherwise take from it.
    alignas(kCacheLineSize) std::atomic<int> coming_{0};
};

// A caller on its way to the lock, counted from before it makes its record until it asks
// for the lock: a holder that lets go meanwhile leaves the lock to it rather than wake a
// sleeper, whose wake-up costs as much CPU as the record itself and finds the lock taken
// by this caller all the same. One that turns back on the way does what that holder left
// to it. Only a caller with CPUs to spin beside the holder counts itself, since it is sure
// to arrive within its record's making: a real-time caller or one on crowded CPUs may not
// run again before the sleeper would, which may have the higher priority.
class SpinThenSleepLock::OnTheWay {
  public:
    OnTheWay(SpinThenSleepLock& lock, const WaitingHabits& caller) noexcept;
    ~OnTheWay();
    OnTheWay(const OnTheWay&) = delete;
    OnTheWay& operator=(const OnTheWay&) = delete;

  private:
    friend class SpinThenSleepLock;
    SpinThenSleepLock& lock_;
    bool counted_;
};

// Holds the lock for the length of a scope, unless its holder was stuck: see held(). The
// analysis knows no scope that may fail to take its lock, so it is not told of this one.
class LockedHere {
  public:
    LockedHere(SpinThenSleepLock& lock,
               WaitingHabits& caller) noexcept DARIDAV_NO_THREAD_SAFETY_ANALYSIS
        : lock_(lock),
          caller_(caller),
          held_(lock_.lock(caller)) {}
    LockedHere(SpinThenSleepLock& lock, WaitingHabits& caller,
               SpinThenSleepLock::OnTheWay& way) noexcept DARIDAV_NO_THREAD_SAFETY_ANALYSIS
        : lock_(lock),
          caller_(caller),
          held_(lock_.lock(caller, way)) {}
    ~LockedHere() DARIDAV_NO_THREAD_SAFETY_ANALYSIS {
        if (held_) lock_.unlock(caller_);
    }
    LockedHere(const LockedHere&) = delete;
    LockedHere& operator=(const LockedHere&) = delete;

    bool held() const noexcept { return held_; }

  private:
    SpinThenSleepLock& lock_;
    WaitingHabits& caller_;
    const bool held_;
};

}  // namespace daridav
