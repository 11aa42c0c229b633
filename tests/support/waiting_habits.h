// Callers' habits for driving the lock directly, as the lock would keep them for a thread.
#pragma once

#include "spin_then_sleep_lock.h"

namespace daridav::test {

// Sleeps at once, as a real-time caller does, so that the sleeping side is what is driven.
inline WaitingHabits sleeperHabits() {
    WaitingHabits habits;
    habits.mostSpinners = 0;
    habits.spinsWhenWoken = false;
    habits.waitsUntilLookAgain = 1 << 30;  // never looked up again
    return habits;
}

// Spins as a caller with CPUs to spare does, after a wake-up too.
inline WaitingHabits spinnerHabits() {
    WaitingHabits habits = sleeperHabits();
    habits.mostSpinners = 1;
    habits.spinsWhenWoken = true;
    return habits;
}

}  // namespace daridav::test
