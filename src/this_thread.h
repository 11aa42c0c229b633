// What the library knows of each thread of the host: how deep it is in the seven calls,
// whether it may hold a lock of log4cpp's, how it stands to the call gate, whether it may
// throw, the record a signal handler left for later, the record its message call hands to
// our appender, and how it waits for our lock. Signal handlers run on the thread they
// interrupt, so this is how a call tells that it interrupted one of ours.
#pragma once

#include "deferred_record.h"
#include "record_handover.h"
#include "spin_then_sleep_lock.h"

namespace daridav {

struct ThisThread {
    // Exported calls under way on this thread: more than one only in a signal handler that
    // interrupted one of them.
    int callDepth = 0;
    // From just before this thread goes into log4cpp until it is out: it may hold a lock
    // there that nothing but this very call would release.
    bool insideLog4cpp = false;
    // While this thread holds the call gate closed to open or close the log: a call of its
    // own would wait at the gate for itself.
    bool closesTheGate = false;
    // While this thread holds the call gate closed with nobody else inside (it forks, or
    // closes the log at exit): its own calls, from fork handlers or left by a signal
    // handler, pass the gate that would otherwise hold them for itself.
    bool passesTheGate = false;
    // Once the C++ runtime's storage for this thread's exceptions exists.
    bool readyForExceptions = false;
    DeferredRecord deferred;
    // Set only while this thread's message call hands its event to the appenders.
    RecordHandover handover;
    WaitingHabits waitingHabits;
};

// Constant-initialised and in the thread's static storage, so reaching it takes no lock and
// no allocation, not even at the thread's first call.
ThisThread& thisThread() noexcept;

// Sets one of the thread's marks (insideLog4cpp, closesTheGate) for the length of a scope.
class MarkedHere {
  public:
    explicit MarkedHere(bool& mark) noexcept : mark_(mark) { mark_ = true; }
    ~MarkedHere() { mark_ = false; }
    MarkedHere(const MarkedHere&) = delete;
    MarkedHere& operator=(const MarkedHere&) = delete;

  private:
    bool& mark_;
};

}  // namespace daridav
