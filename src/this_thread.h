// What the library knows of each thread of the host: how deep it is in the seven calls,
// how it stands to log4cpp and the call gate (with the record its message call hands to our
// appender), whether it may throw, the record a signal handler left for later, and how it
// waits for our lock. Signal handlers run on the thread they
// interrupt, so this is how a call tells that it interrupted one of ours.
#pragma once

#include "deferred_record.h"
#include "log4cpp_entry.h"
#include "spin_then_sleep_lock.h"

namespace daridav {

struct ThisThread {
    // Exported calls under way on this thread: more than one only in a signal handler that
    // interrupted one of them.
    int callDepth = 0;
    Log4cppStanding log4cpp;
    // Once the C++ runtime's storage for this thread's exceptions exists.
    bool readyForExceptions = false;
    DeferredRecord deferred;
    WaitingHabits waitingHabits;
};

// Constant-initialised and in the thread's static storage, so reaching it takes no lock and
// no allocation, not even at the thread's first call.
ThisThread& thisThread() noexcept;

}  // namespace daridav
