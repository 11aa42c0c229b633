// Every way of ours into log4cpp, and how the calling thread stands to it. A thread inside
// log4cpp may hold a lock there (or the C++ runtime allocator's) that only it will release;
// a thread that holds the call gate closed keeps every message call out, its own too. A
// signal handler's call on that thread must then keep its record for later, and a fork or
// an exit from it must not wait for itself.
//
// The locks, always taken in this order and never the other way: the call gate (entered,
// or held closed), then our appender lock (LogState::appenderLock), then the category's
// lock in log4cpp, then the log file's own two (unix/log_file.cc: writing_, then mutex_).
// A host that attaches our appender to a category of its own calls it under that
// category's lock alone, so the file guards itself and never relies on the locks above it.
#pragma once

#include <optional>

#include "spin_then_sleep_lock.h"

namespace log4cpp {
class LoggingEvent;
}  // namespace log4cpp

namespace daridav {
namespace platform {
class TextFileBytes;
}  // namespace platform

struct ThisThread;

// A part of each thread's state (ThisThread::log4cpp), written only by the scopes below and
// by the fork's hooks. Trivial, so that the thread's storage needs no constructor.
struct Log4cppStanding {
    // From just before this thread goes into log4cpp, or the runtime's allocator, until it
    // is out.
    bool inside = false;
    // While it holds the call gate closed to open or close the log: a message call of its
    // own would wait at the gate for itself.
    bool keepsCallsOut = false;
    // While it holds the gate closed with nobody else inside (it forks, or closes the log at
    // exit): its own message calls, from fork handlers or left by a signal handler, pass.
    bool passesItsOwnGate = false;
    // What passesItsOwnGate was when this thread's fork began, for the fork's end.
    bool passedBeforeFork = false;
    // The record that this thread's message call made of its event before the lock, for
    // our appender, which log4cpp calls on this same thread with that same event.
    const log4cpp::LoggingEvent* offeredEvent = nullptr;
    const platform::TextFileBytes* offeredBytes = nullptr;

    // True where a call made now on this thread would wait for what this one holds.
    bool holdsWhatACallWaitsFor() const noexcept { return inside || keepsCallsOut; }
};

// Marks the thread inside log4cpp, or the runtime's allocator, for a scope: for the calls
// that open and close the log, which the closed gate (or its not being needed yet) covers.
class InsideLog4cpp {
  public:
    explicit InsideLog4cpp(ThisThread& thread) noexcept;
    ~InsideLog4cpp();
    InsideLog4cpp(const InsideLog4cpp&) = delete;
    InsideLog4cpp& operator=(const InsideLog4cpp&) = delete;

  private:
    Log4cppStanding& standing_;
    const bool wasInside_;
};

// A message call's way into log4cpp: through the call gate, marked inside, and, for the
// appenders, our lock; each given back in turn as the scope ends.
// Every scope below gives the thread's standing back as it found it as it ends.
class MessageIntoLog4cpp {
  public:
    // Held a bounded time while the log is opened or closed, or the process forks; turned
    // away once the gate is shut: see entered().
    explicit MessageIntoLog4cpp(ThisThread& thread) noexcept;
    ~MessageIntoLog4cpp();
    MessageIntoLog4cpp(const MessageIntoLog4cpp&) = delete;
    MessageIntoLog4cpp& operator=(const MessageIntoLog4cpp&) = delete;

    // False: the call must stay out of log4cpp.
    bool entered() const noexcept { return entered_; }

    // Counts the caller on its way to our lock, from before it makes its record.
    SpinThenSleepLock::OnTheWay onTheWayToOurLock() noexcept;

    // Offers the record made of event to our appender, and takes our lock for the category's
    // appenders, until the scope ends. False, with neither, when the write before has been
    // stuck for three seconds: this record is then given up.
    bool lockForAppenders(const log4cpp::LoggingEvent& event, const platform::TextFileBytes& bytes,
                          SpinThenSleepLock::OnTheWay& way) noexcept;

    // For our appender: the bytes that this thread's message call made of this very event,
    // or nullptr for any other event (the host's own).
    static const platform::TextFileBytes* recordMadeFor(
        const log4cpp::LoggingEvent& event) noexcept;

  private:
    Log4cppStanding& standing_;
    WaitingHabits& habits_;
    const bool wasInside_;
    const bool entered_;
    std::optional<LockedHere> locked_;
};

// Holds the call gate closed for a scope, to open or close the log: message calls wait, and
// this thread's own, from a signal handler, keep their records for later.
class GateClosedByThisThread {
  public:
    explicit GateClosedByThisThread(ThisThread& thread) noexcept;
    ~GateClosedByThisThread();
    GateClosedByThisThread(const GateClosedByThisThread&) = delete;
    GateClosedByThisThread& operator=(const GateClosedByThisThread&) = delete;

    // False when a call was still inside after the wait.
    bool nobodyInside() const noexcept { return nobodyInside_; }

  private:
    Log4cppStanding& standing_;
    const bool keptCallsOut_;
    const bool nobodyInside_;
};

// Lets this thread's message calls past the gate that it holds shut with nobody else inside,
// for a scope: the close at exit writes a record that a handler left.
class PassingItsOwnGate {
  public:
    explicit PassingItsOwnGate(ThisThread& thread) noexcept;
    ~PassingItsOwnGate();
    PassingItsOwnGate(const PassingItsOwnGate&) = delete;
    PassingItsOwnGate& operator=(const PassingItsOwnGate&) = delete;

  private:
    Log4cppStanding& standing_;
    const bool passedBefore_;
};

// The same passage for the forking thread, in a scope across the fork's hooks: from the
// prepare hook, which holds the gate closed (passing only where nobody else is inside),
// to the parent's or the child's, which gives back what the thread had before.
void beginPassageForFork(ThisThread& thread, bool passes) noexcept;
void endPassageForFork(ThisThread& thread) noexcept;

}  // namespace daridav
