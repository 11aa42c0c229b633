// The lock's sleeping side driven through the interleavings that lose a wake-up, one step
// at a time, with the kernel's sleep and wake played by the test: each case fails every
// run where the lock would leave a sleeper asleep beside a free lock, not only now and then.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "spin_then_sleep_lock.h"
#include "support/scripted_thread_wait.h"
#include "support/waiting_habits.h"

namespace daridav {
namespace {

using std::chrono::milliseconds;
using test::ScriptedThreadWait;

using test::sleeperHabits;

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

}  // namespace
}  // namespace daridav
