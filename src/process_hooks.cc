// Keeping the log sound when the process forks or ends, or the library is unloaded.
#include "process_hooks.h"

#include <chrono>
#include <log4cpp/HierarchyMaintainer.hh>

#include "log_lifecycle.h"
#include "log_state.h"
#include "platform.h"
#include "record_logging.h"
#include "this_thread.h"

namespace daridav {
namespace {

// At unload or exit, after the host's own exit handlers and static destructors, which may
// still log. The gate is shut: log4cpp's own static objects go next, so a call that comes
// later, from a thread the host left running, only echoes. Where the other threads are gone
// already, a call they left inside log4cpp never leaves, and may hold its locks: nobody is
// waited for, and the log is closed only when no call was inside. False when the exit
// cannot go on.
bool closeLogAtUnload(bool otherThreadsGone) {
    ThisThread& thread = thisThread();
    if (thread.log4cpp.inside) {
        // exit() from a signal handler that interrupted this very thread inside log4cpp.
        // That call never resumes, and the lock it may hold would hang log4cpp's own
        // clean-up: the exit cannot go on.
        (void)logState.callGate.shut(std::chrono::milliseconds(0));
        return false;
    }
    if (logState.callGate.isShut()) {
        return true;  // in a child forked while a call was stuck inside: it only echoes
    }
    const auto timeout = otherThreadsGone ? std::chrono::milliseconds(0) : waitForCallsInside();
    if (logState.callGate.shut(timeout)) {
        // A handler that exits from inside one of our calls may have logged first, while
        // that call held the gate closed for itself: with nobody else inside now, its
        // record goes in past the gate.
        {
            const PassingItsOwnGate passing(thread);
            writeDeferredRecord(thread);
        }
        try {
            closeLog(thread);
        } catch (...) {
            // Nothing is left to tell: the process, or this library, is going away.
        }
        logState.recordLayout.reset();
        platform::closeDebugChannel();
        return true;
    }
    // A call is stuck inside: neither its appender nor the layout it may be using can be
    // destroyed under it, now or with the library's static objects. Where its thread still
    // exists (stopped, or parked by a runtime's stop-the-world handler), it may hold the
    // category's lock, on which log4cpp's own clean-up after us would wait forever: the
    // exit cannot go on.
    (void)logState.recordLayout.release();
    platform::closeDebugChannel();
    return otherThreadsGone;
}

// No thread may be inside log4cpp at a fork: the child would inherit its locks held. A fork
// from a handler that interrupted this thread inside log4cpp cannot wait for itself.
// The gate closed here is opened by the parent's hook or the child's: one scope across the
// fork, which the analysis follows from these annotations.
void closeGateBeforeFork() DARIDAV_ACQUIRE(logState.callGate) {
    ThisThread& thread = thisThread();
    const auto timeout =
        thread.log4cpp.inside ? std::chrono::milliseconds(0) : waitForCallsInside();
    logState.callsInsideAtFork = !logState.callGate.close(timeout);
    // The fork's handlers on this thread log past the gate it holds closed for them.
    beginPassageForFork(thread, !logState.callsInsideAtFork);
}

void openGateInParent() DARIDAV_RELEASE(logState.callGate) {
    endPassageForFork(thisThread());
    logState.callGate.open();
}

// A call stuck inside log4cpp as the process forked left its locks copied held: the child
// only echoes, and keeps the gate shut for good, which the analysis has no word for.
void openGateInChild() DARIDAV_RELEASE(logState.callGate) DARIDAV_NO_THREAD_SAFETY_ANALYSIS {
    platform::forgetTheParentsEchoes();
    endPassageForFork(thisThread());
    if (logState.callsInsideAtFork) {
        (void)logState.callGate.shut(std::chrono::milliseconds(0));
        return;
    }
    logState.callGate.open();
}

struct HooksArmedAtLoad {
    HooksArmedAtLoad() { armProcessHooks(); }
} hooksArmedAtLoad;

}  // namespace

bool mayWaitForRoom() {
    return !logState.callGate.closing();
}

// The close at exit is registered before anything the host registers after loading us, so
// that it runs after all of it; and after log4cpp's category hierarchy exists, so that it
// runs before that goes.
void armProcessHooks() {
    try {
        log4cpp::HierarchyMaintainer::getDefaultMaintainer();
    } catch (...) {
        return;  // no memory for the hierarchy: InitLogFile tries again
    }
    platform::armUnloadHook(closeLogAtUnload);
    platform::armForkHooks(closeGateBeforeFork, openGateInParent, openGateInChild);
}

}  // namespace daridav
