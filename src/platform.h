// What the facade needs from the operating system, and nothing more. Each backend folder
// provides all of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "debug_channel_packet.h"

namespace daridav::platform {

// A record's bytes with the line ends of a text file on this platform, ready for
// LogFile::writeRecord; made before any lock. They come in at most two parts, one after the
// other: a record of one line stays where the layout made it, beside the line end that
// takes the place of its line feed, so that it costs no allocation of its own. It may point
// into the record, which must outlive it. May throw only when memory runs out.
class TextFileBytes {
  public:
    explicit TextFileBytes(const std::string& record);
    TextFileBytes(const TextFileBytes&) = delete;
    TextFileBytes& operator=(const TextFileBytes&) = delete;

    std::string_view front() const noexcept { return front_; }
    std::string_view back() const noexcept { return back_; }  // may be empty

  private:
    std::string madeHere_;  // for a record of several lines, each given its line end
    std::string_view front_;
    std::string_view back_;
};

// The log file, as the facade's appender writes it, and the one owner of its descriptor.
// Opening never blocks, the descriptor is never inherited by a program the host starts, and
// no write raises a signal in the host. A host may close or reuse descriptor numbers it
// does not own: the file never closes, or writes on, a number that no longer names it
// once it can tell, and opens its path again instead.
class LogFile {
  public:
    virtual ~LogFile() = default;

    // Puts one whole record, ending in its line end, into the file in one write. A write
    // that finds no room (a pipe whose reader lags) waits for some a bounded time, and
    // only while mayWaitForRoom() is true.
    // recordSecond is the record's time stamp in seconds: when it moves on, the file checks
    // that it still writes where it should. Where an open failed for a reason that can pass
    // (no descriptor or no memory to be had then), the path is tried again first. It may
    // throw only when memory runs out; the record is then lost.
    virtual void writeRecord(const TextFileBytes& record, long long recordSecond) = 0;
    // Closes the file, and records are dropped from then on, until reopen().
    virtual void close() noexcept = 0;
    // For a log rotated under us, or closed: the path opened anew takes the place of the
    // file open now. False when the path cannot be opened.
    virtual bool reopen() = 0;
};

// Opens path for appending, creating it with mode. Always returns a LogFile, open or not.
std::unique_ptr<LogFile> openLogFile(const std::string& path, unsigned mode,
                                     bool (*mayWaitForRoom)());

// The time of day a message is logged at, taken once: its echo carries it, and its record
// shows it.
channel::LoggedTime wallClockNow() noexcept;

// Echoes text, logged at loggedAt, to the debugger's output channel; dropped when nobody
// listens. Usable from any thread until the process has ended, also after
// closeDebugChannel, and from a signal handler.
void outputDebugString(const char* text, const channel::LoggedTime& loggedAt) noexcept;

// Sends the listeners the echoes held for them, and tells those that missed echoes how many,
// where the channel can say so: as the log is closed, so that a burst's last echoes, and
// its drops, are not left waiting for a next message.
void reportDroppedEchoes() noexcept;

// In the child of a fork: the echoes that the parent held or dropped are the parent's to send
// and count.
void forgetTheParentsEchoes() noexcept;

// Lets go of whatever the channel holds, at unload, so that a library loaded and unloaded
// again and again leaves nothing behind, after reporting drops. Never closes anything
// under an echo on its way.
void closeDebugChannel() noexcept;

// Asks the desktop to open the document at path with its associated program, and waits a
// bounded time for the outcome. Returns a ShellResult.
intptr_t openDocument(const char* path) noexcept;

// Makes closeLog run when the library is unloaded or the process exits, after whatever the
// host registered to run then since the library was loaded, and while log4cpp is still
// alive. Must be called after log4cpp's category hierarchy exists; later calls only retry
// a registration that failed. closeLog is told whether every other thread of the process
// is gone already, wherever it was: a call inside log4cpp then never leaves, and nothing
// may wait for it. It answers false when the exit cannot go on: the process then ends at
// once, with the status it exits with, its standard streams flushed.
void armUnloadHook(bool (*closeLog)(bool otherThreadsGone));

// Makes the three run around every fork of the process, in the forking thread: before, then
// in the parent or in the child. Later calls do nothing. Where processes are not forked,
// nothing.
void armForkHooks(void (*beforeFork)(), void (*inParent)(), void (*inChild)());

// Makes sure that the calling thread can meet an exception without the process ending for
// want of memory for the runtime's own storage of it. False when it cannot be made sure of
// now: the call then stays out of log4cpp, and the thread's next call tries again.
bool prepareThreadForExceptions() noexcept;

// Sleeps in the kernel while word holds value, until wakeOne(word), a spurious wake-up or
// the given milliseconds have passed; returns at once when word holds another value.
// Callers look at word again.
void sleepWhileEquals(std::atomic<int>& word, int value, int milliseconds) noexcept;
// Wakes one thread asleep on word. True when one was woken; false when none slept there, or
// where the system does not tell.
bool wakeOne(std::atomic<int>& word) noexcept;
// True when the calling thread runs under a real-time scheduling policy.
bool callerRunsRealTime() noexcept;
// How many CPUs the calling thread may run on.
int cpusOfTheCaller() noexcept;

// Bracket every exported call: the calling thread gets back, as it was, whatever of its
// state the host may rely on besides errno (its last-error code, where the system keeps
// one), and it is not cancelled in between, so that no cancellation unwinds through
// log4cpp. enterExportedCall returns what leaveExportedCall restores.
unsigned long enterExportedCall() noexcept;
void leaveExportedCall(unsigned long saved);

}  // namespace daridav::platform
