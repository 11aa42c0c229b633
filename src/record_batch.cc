#include "record_batch.h"

#include <chrono>
#include <utility>

#include "bounded_wait.h"

namespace daridav {
namespace {

// A waiter spins this long for the write under way, which takes microseconds, before it
// sleeps, as long as its CPUs make a spin worth it (WaitingHabits, as our lock looked them
// up); then in slices, looking each time whether any write has ended, and gives up after
// three seconds of slices in which none did: the bound of every other wait of ours.
constexpr int kSpins = 1000;
constexpr int kSliceMilliseconds = 100;
constexpr int kStuckSlices = 30;
constexpr std::chrono::seconds kWriterEnds{3};
// A burst's batch may grow large; the writer keeps no more than this between bursts.
constexpr size_t kLargestKept = 256 * 1024;

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

uint64_t RecordBatch::add(platform::LogFile& file, const std::string& bytes,
                          long long recordSecond) noexcept {
    const MutexLocked lock(waiting_);
    try {
        if (records_ == nullptr) {
            // The two buffers, one filling while the other is written, live until unload.
            buffers_ = new std::string[2];
            records_ = &buffers_[0];
            writing_ = &buffers_[1];
        }
        if (file_ != &file && !records_->empty()) {
            return 0;  // another log file's records wait: one file a batch
        }
        records_->append(bytes);
    } catch (...) {
        return 0;
    }
    file_ = &file;
    lastSecond_ = recordSecond;
    return ++lastTicket_;
}

bool RecordBatch::takeTheBatch() noexcept {
    if (writerActive_.load(std::memory_order_relaxed) || writerActive_.exchange(true)) {
        return false;
    }
    const MutexLocked lock(waiting_);
    if (records_ == nullptr || records_->empty()) {
        // Written already, by the writer that left just now.
        writerActive_.store(false);
        return false;
    }
    std::swap(records_, writing_);
    writingTo_ = file_;
    writingSecond_ = lastSecond_;
    writingUpTo_ = lastTicket_;
    return true;
}

void RecordBatch::writeTheBatch() noexcept {
    try {
        // One write for them all; a refusal midway loses the rest, as it would lose each of
        // them written alone, and the next write starts on a line of its own.
        writingTo_->writeRecord(*writing_, writingSecond_);
    } catch (...) {
        // No memory to open the file again: these records are lost, as on a failed write.
    }
    writing_->clear();
    if (writing_->capacity() > kLargestKept) writing_->shrink_to_fit();
    written_.store(writingUpTo_);
    writes_.fetch_add(1);
    writerActive_.store(false);
    // Seen by a waiter that counted itself before its last look, or it sees this write.
    if (sleepers_.load() > 0) platform::wakeAll(writes_);
}

bool RecordBatch::commit(uint64_t ticket, WaitingHabits& caller) noexcept {
    int slicesStandingStill = 0;
    while (written_.load() < ticket) {
        if (takeTheBatch()) {
            writeTheBatch();
            continue;
        }
        if (!waitForAWrite(slicesStandingStill, caller)) return false;
    }
    return true;
}

bool RecordBatch::waitForAWrite(int& slicesStandingStill, WaitingHabits& caller) noexcept {
    const int writes = writes_.load();
    const auto aWriteEnded = [&] {
        return writes_.load(std::memory_order_relaxed) != writes ||
               !writerActive_.load(std::memory_order_relaxed);
    };
    if (caller.mostSpinners > 0) {
        if (spinners_.fetch_add(1) < caller.mostSpinners) {
            for (int spin = 0; spin < kSpins && !aWriteEnded(); ++spin) relaxTheCore();
        }
        spinners_.fetch_sub(1);
        if (aWriteEnded()) {
            slicesStandingStill = 0;
            return true;
        }
    }
    // Counted before its last look, so that a writer that ends after it wakes it.
    sleepers_.fetch_add(1);
    if (writerActive_.load() && writes_.load() == writes) {
        platform::sleepWhileEquals(writes_, writes, kSliceMilliseconds);
    }
    sleepers_.fetch_sub(1);
    if (!aWriteEnded()) return ++slicesStandingStill < kStuckSlices;
    slicesStandingStill = 0;
    return true;
}

bool RecordBatch::forget(platform::LogFile& file) noexcept {
    // The write under way may be on this file: it ends first, and then nobody else writes.
    if (!waitUntil([this] { return !writerActive_.load() && !writerActive_.exchange(true); },
                   kWriterEnds)) {
        return false;
    }
    bool write = false;
    {
        const MutexLocked lock(waiting_);
        if (file_ == &file) {
            write = !records_->empty();
            std::swap(records_, writing_);
            writingTo_ = file_;
            writingSecond_ = lastSecond_;
            writingUpTo_ = lastTicket_;
            file_ = nullptr;
        }
    }
    if (write) {
        writeTheBatch();
    } else {
        writerActive_.store(false);
    }
    return true;
}

void RecordBatch::letGo() noexcept {
    const MutexLocked lock(waiting_);
    delete[] buffers_;
    buffers_ = records_ = writing_ = nullptr;
    file_ = nullptr;
}

}  // namespace daridav
