// Group commit, the way a database commits its log: our message calls hand their records to
// one batch, and whichever of them finds no write under way writes every record waiting,
// whole and in order, with one write; the others sleep in the kernel until the write that
// holds their record has returned. Each call still returns only once its record is in the
// file, but many threads' records cost one system call, and nobody waits for a lock while
// a write is under way.
//
// Module-wide and never destroyed: a call waits for its record after it has let go of every
// lock that kept our appender alive, so the batch, not the appender, holds what it waits on.
// A log file leaves the batch (forget) before it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform.h"
#include "spin_then_sleep_lock.h"
#include "thread_annotations.h"

namespace daridav {

class RecordBatch {
  public:
    RecordBatch() = default;
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // From our appender, under the category's lock: the record joins the batch for file, and
    // the ticket returned is what commit waits for. 0 when it cannot join (no memory, or the
    // batch holds records of another file): the caller writes it itself.
    uint64_t add(platform::LogFile& file, const std::string& bytes,
                 long long recordSecond) noexcept;
    // With no lock of ours held: returns true once the record of ticket is in the file (or
    // was refused there, as a record written alone would be), false when the write before it
    // has not moved for three seconds (stuck, or stopped): the record then goes out with
    // that write whenever it ends, and the call goes on without it.
    bool commit(uint64_t ticket, WaitingHabits& caller) noexcept;
    // Before file is destroyed: writes what waits for it, after the write under way, if any,
    // has ended. False when that write did not end in three seconds: the file must then be
    // left, never destroyed, since that write is still on it.
    bool forget(platform::LogFile& file) noexcept;
    // At unload, once no call can come any more and every log file has left: frees the
    // buffers, so that a library loaded and unloaded again and again leaves nothing behind.
    void letGo() noexcept;

  private:
    // True when this caller is the writer now, with what was waiting taken.
    bool takeTheBatch() noexcept;
    void writeTheBatch() noexcept;
    // Waits for the write under way to end, a slice at most: false once no write has ended
    // for three seconds of slices.
    bool waitForAWrite(int& slicesStandingStill, WaitingHabits& caller) noexcept;

    Mutex waiting_;                                        // over what waits, never over a write
    std::string* buffers_ GUARDED_BY(waiting_) = nullptr;  // both, made at the first add
    std::string* records_ GUARDED_BY(waiting_) = nullptr;  // the one that fills
    platform::LogFile* file_ GUARDED_BY(waiting_) = nullptr;
    long long lastSecond_ GUARDED_BY(waiting_) = 0;
    uint64_t lastTicket_ GUARDED_BY(waiting_) = 0;
    // The writer's own, while it writes: what it took, for which file, up to which ticket.
    std::string* writing_ = nullptr;
    platform::LogFile* writingTo_ = nullptr;
    long long writingSecond_ = 0;
    uint64_t writingUpTo_ = 0;
    std::atomic<bool> writerActive_{false};
    // The highest ticket whose write has returned, and the count of writes done, on which
    // the waiters sleep.
    std::atomic<uint64_t> written_{0};
    std::atomic<int> writes_{0};
    std::atomic<int> spinners_{0};
    std::atomic<int> sleepers_{0};
};

}  // namespace daridav
