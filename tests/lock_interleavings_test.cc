// The lock's sleeping side driven through the interleavings that lose a wake-up or pass a
// sleeper over, one step at a time, with the kernel's sleep and wake played by the test:
// each case fails every run where the lock would leave a sleeper asleep beside a free lock,
// let a newcomer take it ahead of a sleeper passed over, or wake a sleeper for a lock that
// a caller on its way will take, not only now and then.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "spin_then_sleep_lock.h"
#include "support/scripted_thread_wait.h"
#include "support/waiting_habits.h"

namespace daridav {
namespace {

using std::chrono::milliseconds;
using test::ScriptedThreadWait;

using test::sleeperHabits;
using test::spinnerHabits;

// A holder lets go and wakes the sleeper it counted, which has not fallen asleep yet: the
// wake-up finds nobody. Before that holder is done, a second takes the lock and the sleeper
// falls asleep on it; the second lets go and, the first's wake-up still under way, wakes
// nobody. The first must then see the sleeper asleep beside a free lock and wake it: a
// sleeper left so would wait out its whole slice.
TEST(LockInterleavings, AWakeUpThatFoundNobodyYetIsMadeGoodOnceTheSleeperSleeps) {
    ScriptedThreadWait& waits = ScriptedThreadWait::instance();
    SpinThenSleepLock lock;
    WaitingHabits first = sleeperHabits();
    WaitingHabits second = sleeperHabits();
    ASSERT_TRUE(lock.lock(first));

    std::promise<void> atTheDoor;
    std::promise<void> mayLook;
    std::shared_future<void> looks = mayLook.get_future().share();
    waits.beforeNextSleep([&] {
        atTheDoor.set_value();
        looks.wait();
    });
    std::future<bool> sleeper = std::async(std::launch::async, [&] {
        WaitingHabits habits = sleeperHabits();
        const bool taken = lock.lock(habits);
        if (taken) lock.unlock(habits);
        return taken;
    });
    ASSERT_EQ(atTheDoor.get_future().wait_for(milliseconds(10000)), std::future_status::ready);

    bool secondHeldIt = false;
    bool sleeperSlept = false;
    waits.afterNextWakeOfNobody([&] {
        secondHeldIt = lock.lock(second);
        mayLook.set_value();
        sleeperSlept = waits.waitUntilAsleep(1, milliseconds(10000));
        if (secondHeldIt) lock.unlock(second);
    });
    lock.unlock(first);

    ASSERT_EQ(sleeper.wait_for(milliseconds(10000)), std::future_status::ready);
    EXPECT_TRUE(sleeper.get());
    EXPECT_TRUE(secondHeldIt);
    EXPECT_TRUE(sleeperSlept);
    EXPECT_EQ(waits.sleepsThatTimedOut(), 0) << "the sleeper waited out its slice";
}

// A sleeper that others have kept passing by (here a holder that does not let go, as
// spinners on crowded CPUs keep the lock among themselves) looks again after a spurious
// wake-up and counts as passed over. The holder lets go; a newcomer comes before the
// woken sleeper looks again. The lock must be the sleeper's first, the newcomer's after:
// a lock left free at that release goes to the newcomer, and the sleeper waits on.
TEST(LockInterleavings, ASleeperPassedOverIsHandedTheLockAheadOfANewcomer) {
    ScriptedThreadWait& waits = ScriptedThreadWait::instance();
    SpinThenSleepLock lock;
    WaitingHabits holder = sleeperHabits();
    ASSERT_TRUE(lock.lock(holder));
    std::atomic<int> turns{0};
    const auto takeATurn = [&] {
        WaitingHabits habits = sleeperHabits();
        if (!lock.lock(habits)) return -1;
        const int turn = turns++;
        lock.unlock(habits);
        return turn;
    };
    std::future<int> sleeper = std::async(std::launch::async, takeATurn);
    ASSERT_TRUE(waits.waitUntilAsleep(1, milliseconds(10000)));
    std::this_thread::sleep_for(SpinThenSleepLock::kPassedOverAfter + milliseconds(5));
    ASSERT_TRUE(waits.wakeAnySleeperAsIfSpuriously());
    ASSERT_TRUE(waits.waitUntilAsleep(1, milliseconds(10000)));

    std::future<int> newcomer;
    bool newcomerWaited = false;
    waits.afterNextWakeUp([&] {
        newcomer = std::async(std::launch::async, takeATurn);
        // Until the newcomer has had its turn, or has fallen asleep waiting for one.
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
        while (newcomer.wait_for(milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            if (waits.waitUntilAsleep(1, milliseconds(1))) {
                newcomerWaited = true;
                break;
            }
        }
    });
    lock.unlock(holder);

    ASSERT_EQ(sleeper.wait_for(milliseconds(10000)), std::future_status::ready);
    EXPECT_EQ(sleeper.get(), 0) << "a newcomer took the lock ahead of the sleeper passed over";
    ASSERT_TRUE(newcomer.valid()) << "the sleeper was not woken at the release";
    ASSERT_EQ(newcomer.wait_for(milliseconds(10000)), std::future_status::ready);
    EXPECT_EQ(newcomer.get(), 1);
    EXPECT_TRUE(newcomerWaited);
    EXPECT_EQ(waits.sleepsThatTimedOut(), 0) << "a sleeper waited out its time";
}

// A holder lets go while a caller is on its way to the lock, with a sleeper asleep: it
// leaves the lock to that caller and wakes nobody, since a wake-up costs more than the
// caller's whole record and would find the lock taken. Whether the caller then takes the
// lock and lets it go, or turns back on the way, the sleeper must be woken: left asleep
// beside a free lock, it would wait out its whole sleep. A caller that runs real-time, or
// on crowded CPUs, may not run again soon: the holder wakes the sleeper for it as before.
TEST(LockInterleavings, AHolderLeavesTheLockToACallerOnItsWayWhichWakesTheSleeperEitherWay) {
    struct Case {
        const char* callerOnItsWay;
        WaitingHabits habits;
        bool takesTheLock;
        bool holderWakesTheSleeper;
    };
    for (const Case& each :
         {Case{"spins, takes the lock and lets go", spinnerHabits(), true, false},
          Case{"spins, turns back", spinnerHabits(), false, false},
          Case{"sleeps at once, takes the lock", sleeperHabits(), true, true}}) {
        SCOPED_TRACE(each.callerOnItsWay);
        ScriptedThreadWait& waits = ScriptedThreadWait::instance();
        SpinThenSleepLock lock;
        WaitingHabits holder = sleeperHabits();
        ASSERT_TRUE(lock.lock(holder));
        std::future<bool> sleeper = std::async(std::launch::async, [&] {
            WaitingHabits habits = sleeperHabits();
            const bool taken = lock.lock(habits);
            if (taken) lock.unlock(habits);
            return taken;
        });
        ASSERT_TRUE(waits.waitUntilAsleep(1, milliseconds(10000)));
        const int timedOutBefore = waits.sleepsThatTimedOut();
        {
            WaitingHabits habits = each.habits;
            SpinThenSleepLock::OnTheWay onItsWay(lock, habits);
            const int wakeUpsBefore = waits.wakeUpsAsked();
            lock.unlock(holder);
            EXPECT_EQ(waits.wakeUpsAsked() > wakeUpsBefore, each.holderWakesTheSleeper);
            if (each.takesTheLock) {
                ASSERT_TRUE(lock.lock(habits, onItsWay));
                lock.unlock(habits);
            }
        }
        ASSERT_EQ(sleeper.wait_for(milliseconds(10000)), std::future_status::ready);
        EXPECT_TRUE(sleeper.get());
        EXPECT_EQ(waits.sleepsThatTimedOut(), timedOutBefore) << "the sleeper was left asleep";
    }
}

}  // namespace
}  // namespace daridav
