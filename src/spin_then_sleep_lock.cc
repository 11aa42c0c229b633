#include "spin_then_sleep_lock.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "bounded_wait.h"
#include "platform.h"

namespace daridav {
namespace {

// A record's write takes one to two microseconds. One caller spinning through a write takes
// the lock from its holder without a wake-up; the others sleep at once. With up to three
// spinners, records took a fifth to a third less time from 4 to 16 threads, but at 8 and 16
// a third more CPU, and the slowest calls (p99.9) two to five times as long: the spinners
// kept taking the lock ahead of the sleepers.
constexpr int kSpins = 1000;
constexpr int kMostSpinners = 1;
constexpr int kWaitsBetweenLookups = 255;
// While spinners and callers on their way keep the lock among themselves, a sleeper is
// woken every 25 µs for each sleeper, up to every 75 µs from three sleepers on, so that
// each takes its turn within a few milliseconds. A sleeper waits about as many turns as
// there are sleepers, and log4cpp's p99 there is its own sleepers' wait: every 100 µs,
// our p99 was two turns at 4 threads (130-210 µs), above log4cpp's in two runs of three,
// and at 8 threads up to 1.25 of log4cpp's. Every turn costs a wake-up and the woken
// sleeper's spin: every 50 µs whatever the sleepers, long records cost 1.2 times
// log4cpp's CPU at 8 threads.
constexpr std::chrono::nanoseconds kLongestStretchWithoutAWake = std::chrono::microseconds(75);
constexpr int kSleepersForTheLongestStretch = 3;
// Where a spinner keeps the lock among the running callers, as on crowded CPUs, holders
// wake nobody, and a sleeper's wait had no bound but the luck of its own wake-ups: up to
// half a second, two to five times log4cpp's slowest call. Handed the lock once passed
// over, its slowest is a fifth to two fifths of log4cpp's. Passed over sooner, the
// hand-overs come so often that a hundredth of the calls wait as long (a p99 many times
// log4cpp's); later, a thousandth do (a p99.9 above log4cpp's).
constexpr int kPassedOverMilliseconds = static_cast<int>(bounds::kLockPassedOver.count());
// With fewer CPUs than a holder, a spinner and a woken sleeper need, a woken thread waits
// for a CPU rather than for the lock: the time slices make the tail there, and a wake-up
// in turn or a spin after one would only burn CPU.
constexpr int kFewestCpusForWakesInTurn = 3;
// The standstill is counted in time, not in looks: a signal ends a slice early.
constexpr int kSliceMilliseconds = static_cast<int>(SpinThenSleepLock::kSlice.count());

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

const WaitingHabits& lookUpIfDue(WaitingHabits& caller) noexcept {
    if (caller.waitsUntilLookAgain-- > 0) return caller;
    caller.waitsUntilLookAgain = kWaitsBetweenLookups;
    // A real-time caller would spin in vain where the holder has a lower priority on the
    // same CPU: only its sleep lets the holder run.
    if (platform::callerRunsRealTime()) {
        caller.mostSpinners = 0;
        caller.spinsWhenWoken = false;
        return caller;
    }
    // A spinner where a CPU is left beside the holder's.
    const int cpus = platform::cpusOfTheCaller();
    caller.mostSpinners = std::clamp(cpus - 1, 0, kMostSpinners);
    caller.spinsWhenWoken = cpus >= kFewestCpusForWakesInTurn;
    return caller;
}

int64_t steadyNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool SpinThenSleepLock::tryLock() noexcept {
    int expected = kFree;
    return taken_.compare_exchange_strong(expected, kHeld);
}

bool SpinThenSleepLock::takeHandedOver() noexcept {
    int expected = kHandedOver;
    return taken_.compare_exchange_strong(expected, kHeld);
}

bool SpinThenSleepLock::spinUntilTaken() noexcept {
    for (int spin = 0; spin < kSpins; ++spin) {
        relaxTheCore();
        const int taken = taken_.load(std::memory_order_relaxed);
        if (taken == kHandedOver) return false;  // kept for a sleeper that was passed over
        if (taken == kFree && tryLock()) {
            return true;
        }
    }
    return false;
}

bool SpinThenSleepLock::lockWhileSpinning(int mostSpinners) noexcept {
    if (spinners_.fetch_add(1) >= mostSpinners) {
        spinners_.fetch_sub(1);
        return false;
    }
    const bool taken = spinUntilTaken();
    // Leaving without it, it looks at the lock once more below: a holder that saw it
    // spinning left the lock to it and woke nobody.
    spinners_.fetch_sub(1);
    return taken;
}

bool SpinThenSleepLock::holderIsStuck() const noexcept {
    return stuckAtRelease_.load(std::memory_order_relaxed) ==
           uint64_t{releases_.load(std::memory_order_relaxed)} + 1;
}

SpinThenSleepLock::OnTheWay::OnTheWay(SpinThenSleepLock& lock, const WaitingHabits& caller) noexcept
    : lock_(lock), counted_(caller.spinsWhenWoken) {
    if (counted_) lock_.coming_.fetch_add(1);
}

SpinThenSleepLock::OnTheWay::~OnTheWay() {
    if (!counted_) return;
    // A holder may have let go counting on this caller: the last one to turn back wakes
    // the sleeper that holder left asleep.
    if (lock_.coming_.fetch_sub(1) == 1 && lock_.taken_.load() == kFree) {
        if (const int sleepers = lock_.sleepers_.load(); sleepers > 0) {
            lock_.wakeUnlessAnotherTakesIt(WaitingHabits(), sleepers);
        }
    }
}

bool SpinThenSleepLock::lock(WaitingHabits& caller, OnTheWay& way) noexcept {
    // No longer counted before it looks at the lock: a holder that let go while it was,
    // and woke nobody for it, left the lock free for this look, or to a holder since, who
    // will look at the sleepers as it lets go.
    if (std::exchange(way.counted_, false)) coming_.fetch_sub(1);
    return lock(caller);
}

bool SpinThenSleepLock::lock(WaitingHabits& caller) noexcept {
    if (tryLock()) {
        return true;
    }
    if (holderIsStuck()) {
        return false;
    }
    const WaitingHabits& habits = lookUpIfDue(caller);
    if (habits.mostSpinners > 0 && lockWhileSpinning(habits.mostSpinners)) {
        return true;
    }
    // Counted before its last look, so that a holder releasing the lock either sees it
    // asleep or leaves the lock free for that look.
    sleepers_.fetch_add(1);
    bool taken = true;
    bool passedOver = false;
    uint32_t releasesSeen = releases_.load(std::memory_order_relaxed);
    TimeWhileRunning standingStill{std::chrono::milliseconds(kSliceMilliseconds)};
    const auto sleepingSince = std::chrono::steady_clock::now();
    // A lock handed over is for the sleepers passed over; anyone may take one that nobody
    // was passed over for any more, which one that gave up may leave behind.
    while (!tryLock() && !((passedOver || passedOver_.load() == 0) && takeHandedOver())) {
        if (!passedOver && std::chrono::steady_clock::now() - sleepingSince >= kPassedOverAfter) {
            // Callers that came later have kept taking the lock ahead of it: from now on
            // it is handed over to such a sleeper at a release, before any spinner or
            // newcomer may take it.
            passedOver = true;
            passedOver_.fetch_add(1);
            continue;
        }
        if (!passedOver) {
            // Held, or handed over to another: asleep either way, not spinning on a
            // futex that refuses to sleep on the other value.
            if (const int taken = taken_.load(); taken != kFree) {
                platform::sleepWhileEquals(taken_, taken, kPassedOverMilliseconds);
            }
        } else if (const int handOvers = handOvers_.load(); taken_.load() != kHandedOver) {
            platform::sleepWhileEquals(handOvers_, handOvers, kSliceMilliseconds);
        }
        wakeUnderWay_.store(false);
        // Woken, it spins a moment rather than sleep again at once behind every other
        // sleeper, and looks once more before it does.
        if (!passedOver && habits.spinsWhenWoken && spinUntilTaken()) break;
        const uint32_t releases = releases_.load(std::memory_order_relaxed);
        if (releases != releasesSeen) {
            standingStill.restart();
            releasesSeen = releases;
        } else if (holderIsStuck()) {
            // Another caller has waited out the bound behind this holder; a lock handed
            // over meanwhile is taken rather than left to nobody.
            taken = takeHandedOver();
            break;
        } else if (standingStill.look() >= kLongestStandstill) {
            stuckAtRelease_.store(uint64_t{releases} + 1, std::memory_order_relaxed);
            taken = takeHandedOver();
            break;
        }
    }
    if (passedOver) passedOver_.fetch_sub(1);
    sleepers_.fetch_sub(1);
    return taken;
}

void SpinThenSleepLock::wakeASleeper() noexcept {
    if (wakeUnderWay_.exchange(true)) return;
    if (platform::wakeOne(taken_)) return;  // the woken thread clears the mark
    // Nobody was woken (or the system does not say): the sleeper counted was not asleep
    // yet. A holder that released the lock meanwhile saw the mark and woke nobody, while
    // that sleeper may have fallen asleep since: a last look makes sure it is not left so.
    wakeUnderWay_.store(false);
    if (taken_.load() == kFree && sleepers_.load() > 0) {
        (void)platform::wakeOne(taken_);
    }
}

// True for one of the holders that release the lock once the stretch is over.
bool SpinThenSleepLock::aSleeperIsDueForItsTurn(int sleepers) noexcept {
    const int64_t now = steadyNanoseconds();
    int64_t last = lastWakeNanoseconds_.load(std::memory_order_relaxed);
    const int64_t stretch = kLongestStretchWithoutAWake.count() *
                            std::min(sleepers, kSleepersForTheLongestStretch) /
                            kSleepersForTheLongestStretch;
    return now - last > stretch && lastWakeNanoseconds_.compare_exchange_strong(last, now);
}

void SpinThenSleepLock::unlock(const WaitingHabits& caller) noexcept {
    // Only the holder writes it: a plain store, no read-modify-write on the lock's way.
    releases_.store(releases_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (passedOver_.load() > 0) {
        // The lock goes to a sleeper that was passed over, which may be asleep or about to
        // look again: nobody else takes it first.
        taken_.store(kHandedOver);
        handOvers_.fetch_add(1);
        (void)platform::wakeOne(handOvers_);
        return;
    }
    taken_.store(kFree);
    if (const int sleepers = sleepers_.load(); sleepers > 0) {
        wakeUnlessAnotherTakesIt(caller, sleepers);
    }
}

void SpinThenSleepLock::wakeUnlessAnotherTakesIt(const WaitingHabits& caller,
                                                 int sleepers) noexcept {
    // A spinner takes the lock without a wake-up: each one looks at the lock again after
    // it stops counting itself, so the last to leave finds it free or its next holder
    // wakes a sleeper. So does a caller on its way, which looks as it arrives: with
    // records made outside the lock, one is nearly always on its way, and a wake-up for
    // it cost a tenth to a fifth more CPU per record with long records from 8 threads.
    // A holder whose CPUs are worth a spin after a wake-up has them for a woken sleeper
    // too: while spinners and callers on their way keep the lock among themselves, even a
    // lone sleeper is woken in turn.
    if ((spinners_.load() == 0 && coming_.load() == 0) ||
        (caller.spinsWhenWoken && aSleeperIsDueForItsTurn(sleepers))) {
        wakeASleeper();
    }
}

}  // namespace daridav
