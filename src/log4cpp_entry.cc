/*
 * Keeps the calling thread's flags in step with the call gate and the appender lock, so that a
 * signal handler's call on it can tell whether waiting would block on its own thread. A message
 * call enters the gate, marks itself inside, then takes the lock and offers its record. Each scope
 * saves the flag it changes and puts that value back, so scopes can nest.
 */
#include "log4cpp_entry.h"

#include <utility>

#include "log_state.h"
#include "this_thread.h"

namespace daridav {

InsideLog4cpp::InsideLog4cpp(ThisThread& thread) noexcept
    : standing_(thread.log4cpp), wasInside_(standing_.inside) {
    standing_.inside = true;
}

InsideLog4cpp::~InsideLog4cpp() {
    standing_.inside = wasInside_;
}

namespace {

// Turned away once the gate is shut: at unload, or in a child forked while a call that
// never left was inside log4cpp. True with the gate entered, as a try-lock is.
bool enterTheGate(const Log4cppStanding& standing) noexcept
    DARIDAV_TRY_ACQUIRE_SHARED(true, logState.callGate) {
    // enterAnyway() still counts the caller, so leave() balances either path; enter() would hold
    // this thread up to 5 s (3 + 2) at its own gate.
    if (standing.passesItsOwnGate) {
        logState.callGate.enterAnyway();
        return true;
    }
    return logState.callGate.enter(bounds::kHeldCall);
}

}  // namespace

MessageIntoLog4cpp::MessageIntoLog4cpp(ThisThread& thread) noexcept
    : standing_(thread.log4cpp),
      habits_(thread.waitingHabits),
      wasInside_(standing_.inside),
      entered_(enterTheGate(standing_)) {
    if (entered_) standing_.inside = true;
}

MessageIntoLog4cpp::~MessageIntoLog4cpp() {
    // The lock goes first, while inside is still set: a handler interrupting here defers its
    // record instead of waiting for this thread's lock.
    locked_.reset();
    standing_.offeredEvent = nullptr;
    standing_.offeredBytes = nullptr;
    if (entered_) {
        standing_.inside = wasInside_;
        logState.callGate.leave();
    }
}

SpinThenSleepLock::OnTheWay MessageIntoLog4cpp::onTheWayToOurLock() noexcept {
    return SpinThenSleepLock::OnTheWay(logState.appenderLock, habits_);
}

bool MessageIntoLog4cpp::lockForAppenders(const log4cpp::LoggingEvent& event,
                                          const platform::TextFileBytes& bytes,
                                          SpinThenSleepLock::OnTheWay& way) noexcept {
    locked_.emplace(logState.appenderLock, habits_, way);
    if (!locked_->held()) {
        locked_.reset();
        return false;
    }
    standing_.offeredEvent = &event;
    standing_.offeredBytes = &bytes;
    return true;
}

const platform::TextFileBytes* MessageIntoLog4cpp::recordMadeFor(
    const log4cpp::LoggingEvent& event) noexcept {
    const Log4cppStanding& standing = thisThread().log4cpp;
    // Compares addresses, not contents: an equal event elsewhere yields nullptr.
    return standing.offeredEvent == &event ? standing.offeredBytes : nullptr;
}

GateClosedByThisThread::GateClosedByThisThread(ThisThread& thread) noexcept
    : standing_(thread.log4cpp),
      keptCallsOut_(std::exchange(standing_.keepsCallsOut, true)),
      nobodyInside_(logState.callGate.close(waitForCallsInside())) {}

GateClosedByThisThread::~GateClosedByThisThread() {
    // Needed even after a timed-out wait, since close() counts itself regardless.
    logState.callGate.open();
    standing_.keepsCallsOut = keptCallsOut_;
}

PassingItsOwnGate::PassingItsOwnGate(ThisThread& thread) noexcept
    : standing_(thread.log4cpp), passedBefore_(std::exchange(standing_.passesItsOwnGate, true)) {}

PassingItsOwnGate::~PassingItsOwnGate() {
    standing_.passesItsOwnGate = passedBefore_;
}

void beginPassageForFork(ThisThread& thread, bool passes) noexcept {
    Log4cppStanding& standing = thread.log4cpp;
    // One saved value only: a second begin before the end would overwrite it.
    standing.passedBeforeFork = std::exchange(standing.passesItsOwnGate, passes);
}

void endPassageForFork(ThisThread& thread) noexcept {
    Log4cppStanding& standing = thread.log4cpp;
    standing.passesItsOwnGate = standing.passedBeforeFork;
}

}  // namespace daridav
