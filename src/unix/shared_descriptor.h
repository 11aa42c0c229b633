// A descriptor that other threads use without a lock: the log file's writes and the
// channel's sends go on from any thread, a signal handler's too, while one thread at a time
// opens, replaces and closes it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>

#include "owned_descriptor.h"

namespace daridav::platform {

// The number, the identity of what it opened, and how many uses are on it. A replacement
// takes its place in one step, so that a use meets the old file or the new one, never a
// closed or reused number; the one replaced is closed only once no use is on it, and only
// while it is still ours (the host may have closed it behind our back, and got the number
// again for a file of its own). Constant-initialised, lock-free, and safe in a signal
// handler: atomics, fstat, dup3 and close.
//
// One thread at a time changes it, under its holder's own rule (a lock, the one look);
// the identity is read only while the number is not being changed.
class SharedDescriptor {
  public:
    constexpr SharedDescriptor() noexcept = default;
    SharedDescriptor(const SharedDescriptor&) = delete;
    SharedDescriptor& operator=(const SharedDescriptor&) = delete;

    // One use: counted from before the number is read until the use ends, so that the
    // number is never closed under it. -1 when there is none.
    class Use {
      public:
        explicit Use(SharedDescriptor& shared) noexcept : shared_(shared) {
            shared_.users_.fetch_add(1);
            fd_ = shared_.fd_.load();
        }
        ~Use() { shared_.users_.fetch_sub(1); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        int get() const noexcept { return fd_; }
        // True while the number still names the file it was made for.
        bool stillOurs() const noexcept { return stillNames(fd_, shared_.identity()); }

      private:
        SharedDescriptor& shared_;
        int fd_;
    };

    // The number now, -1 for none: for the thread that changes it, and for a look at it.
    int number() const noexcept { return fd_.load(std::memory_order_relaxed); }
    // True while the number still names the file it was made for.
    bool stillOurs() const noexcept { return stillNames(number(), identity()); }

    // Puts next in place in one step, and returns the descriptor it replaced once no use is
    // on it; let go instead when a use stayed on it past the bound, since a use that never
    // ends must never meet a closed or reused number.
    OwnedDescriptor swapIn(OwnedDescriptor next, std::chrono::nanoseconds bound) noexcept;
    // Puts fresh in place under the number held now, by dup3: a use meanwhile meets the old
    // file or the new one on the same number. Only while that number is still ours; false,
    // and nothing changed, otherwise. Fresh's own number is closed as it goes.
    bool replaceInPlace(OwnedDescriptor fresh) noexcept;
    // Takes the number away, so that no use gets it from now on, and closes it once no use
    // is on it and while it is still ours, within the bound; else lets it go.
    void retire(std::chrono::nanoseconds bound) noexcept { swapIn({}, bound).close(); }
    // Holds nothing after, without closing: the number is the host's now.
    void letGo() noexcept { fd_.store(-1); }

    // In the child of a fork, whose only thread is the one that forked: the uses that the
    // other threads had under way never end there. Those of this thread, under a signal
    // handler that forked, still do.
    void forgetUsesBut(int usesOnThisThread) noexcept { users_.store(usesOnThisThread); }

  private:
    OpenFileIdentity identity() const noexcept {
        return {device_.load(), inode_.load(), 0, fd_.load() >= 0, false};
    }

    std::atomic<int> fd_{-1};
    std::atomic<dev_t> device_{0};
    std::atomic<ino_t> inode_{0};
    std::atomic<int> users_{0};
};

}  // namespace daridav::platform
