// Every time bound of the library, in one place: each derived from the bounds it depends
// on, and the relations that correctness needs checked by the compiler. The waits that a
// host can meet are all here; a wait counted "while running" (TimeWhileRunning) is never
// shortened by signals nor used up by a stop of the whole process.
#pragma once

#include <chrono>

namespace daridav::bounds {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The message path.

// How long one record may wait for room in a pipe or device whose reader lags: long enough
// for a reader that is only slow, short enough that a reader that has stopped reading costs
// the host a lost record instead of a hang. Counted while running.
inline constexpr milliseconds kRoomWait{1000};
// How often a wait for room asks whether it may go on waiting.
inline constexpr milliseconds kRoomWaitSlice{10};
// How long a call waits, counted while running, behind a write that does not move (a
// stopped thread, a hung network file system) before it gives its record up; every later
// call gives up at once until that write ends.
inline constexpr seconds kStuckWrite{3};
// How often a sleeper for our lock looks whether its holder has moved.
inline constexpr milliseconds kLockSlice{100};
// How long callers coming after it may keep taking our lock ahead of a sleeper before the
// lock is handed to it: within one slice, which its own wake-ups look at.
inline constexpr milliseconds kLockPassedOver{15};
// How long closing the log or forking waits for the message calls inside log4cpp, and the
// log file's close for the writes under way: only a thread that is stopped, or stuck in a
// handler of the host's, outlasts it.
inline constexpr milliseconds kCallsInside = kStuckWrite;
inline constexpr milliseconds kWritesEnd = kStuckWrite;
// How long a message call is held while the log is opened or closed, or the process forks:
// longer than such a close waits for the calls inside, so that a call held behind it still
// writes its record.
inline constexpr milliseconds kHeldCall = kCallsInside + seconds(2);

// A write that waits for room is never taken for stuck, nor outlasts a close's wait.
static_assert(kRoomWait < kStuckWrite);
static_assert(kRoomWait < kCallsInside && kRoomWait < kWritesEnd);
static_assert(kLockSlice < kStuckWrite);
static_assert(kLockPassedOver < kLockSlice);
static_assert(kHeldCall > kCallsInside);

// The debug channel.

// How often the folders are looked at for listeners that came, and our connections for
// numbers that the host took: a new listener is heard within this.
inline constexpr milliseconds kListenerLook{100};
// How long a send waits for another thread's look for listeners, which takes microseconds.
inline constexpr milliseconds kListenerLookWait{10};
// How long the report of drops, at the log's close or the exit, waits for room in the
// queues of listeners that are busy or stopped, all of them together.
inline constexpr milliseconds kDropReportWait{1000};
// How long the channel's close waits for the sends under way, which take microseconds.
inline constexpr milliseconds kSendsEnd{100};

static_assert(kListenerLookWait < kListenerLook);

// The shell's "open".

// How long the opener may keep the host waiting before it counts as started.
inline constexpr milliseconds kOpenerWait{2000};
// The intermediate child stops itself well before this; past it, it is killed.
inline constexpr milliseconds kIntermediateWait = kOpenerWait + seconds(3);

static_assert(kIntermediateWait > kOpenerWait);

}  // namespace daridav::bounds
