// The lock that our message calls take before log4cpp's own lock of the category, which
// then never makes them wait. A record's write takes a microsecond or two, so a caller
// that finds the lock taken spins a moment, as long as only a few others spin, which on a
// machine with idle cores is cheaper than a wake-up; otherwise it sleeps in the kernel
// until a holder releases it, so that the scheduler runs the holder at once, whatever its
// priority or however crowded the CPUs are. It promises no order: like glibc's mutex, a
// running caller may take it ahead of sleeping ones.
#pragma once

#include <atomic>

namespace daridav {

class SpinThenSleepLock {
  public:
    void lock() noexcept;
    void unlock() noexcept;

  private:
    bool tryLock() noexcept;
    bool lockWhileSpinning() noexcept;

    std::atomic<int> taken_{0};  // an int, which the kernel can sleep on
    std::atomic<int> spinners_{0};
    std::atomic<int> sleepers_{0};
};

// Holds the lock for the length of a scope.
class LockedHere {
  public:
    explicit LockedHere(SpinThenSleepLock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~LockedHere() { lock_.unlock(); }
    LockedHere(const LockedHere&) = delete;
    LockedHere& operator=(const LockedHere&) = delete;

  private:
    SpinThenSleepLock& lock_;
};

}  // namespace daridav
