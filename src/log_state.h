// The library's module-wide state of the open log (each thread's own is in this_thread.h,
// the channel's in the backend's debug output). Who writes each part, and when, is said
// beside it: the open log's parts only under the closed call gate, with every message call
// kept out of log4cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <memory>

#include "bounds.h"
#include "cache_line.h"
#include "call_gate.h"
#include "log_setup.h"
#include "spin_then_sleep_lock.h"

namespace daridav {

struct LogState {
    // The path given to the most recent InitLogFile; empty until then. Written by
    // InitLogFile before anything else, and read only by ShowLogFile: a path stored while
    // ShowLogFile runs on another thread is a race of the host's making.
    char logFilePath[kLogFilePathSize];
    // True when that path did not fit logFilePath, which then holds no path at all, so
    // that nothing ever mistakes a cut path for the log's.
    bool logFilePathTooLong;
    // Our appenders that exist, owned by log4cpp's category: log4cpp destroys them on our
    // close, and also when the host shuts log4cpp down or takes them away. None while no
    // log is open. Written by the appenders themselves, as they are made and destroyed.
    std::atomic<int> appendersAlive;
    // Makes each record before the category's lock. The library's own, made by the first
    // InitLogFile and kept until the library goes, so that nothing the host does to log4cpp
    // can free it under a message call; each appender has a layout of its own, alike.
    std::unique_ptr<log4cpp::PatternLayout> recordLayout;
    // The category sub1, looked up once: log4cpp keeps it, unchanged, until the process
    // ends, so a lookup per message would only take the hierarchy's lock.
    log4cpp::Category* category;
    // The gate and the lock below each have a cache line of their own: every logging thread
    // writes to them, and would otherwise take the words above, which each call only reads,
    // and the lock's word that its spinners watch, away from the other threads' caches.
    // Every message call that goes into log4cpp passes the gate (MessageIntoLog4cpp). Shut
    // for good once the unload hook has run, when log4cpp's own static objects may be gone,
    // and in a child forked while a call that never left was inside log4cpp, whose locks
    // were then copied held: from then on nothing of ours goes into log4cpp again.
    alignas(kCacheLineSize) CallGate callGate DARIDAV_ACQUIRED_BEFORE(appenderLock);
    // Our message calls take it before log4cpp's lock of the category: the order of every
    // lock is written in log4cpp_entry.h.
    alignas(kCacheLineSize) SpinThenSleepLock appenderLock;
    // Written by the fork's prepare hook, read by its child hook: whether a call was stuck
    // inside log4cpp as the process forked.
    bool callsInsideAtFork;
    // Records that calls gave up, echoed only, because the call writing before them was
    // stuck: counted by the calls that gave them up.
    std::atomic<unsigned> recordsGivenUp;
};

extern LogState logState;

// How long to wait for the calls inside now: not at all behind a write that a call has
// given up on already, which has stood still for a whole bound, so that an exit whose
// handlers log costs one bound in all, not one for each handler's call and one for the close.
inline std::chrono::milliseconds waitForCallsInside() noexcept {
    return logState.appenderLock.holderIsStuck() ? std::chrono::milliseconds(0)
                                                 : bounds::kCallsInside;
}

}  // namespace daridav
