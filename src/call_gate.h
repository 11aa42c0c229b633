// Keeps track of the message calls that are inside log4cpp, so that the log is never closed,
// nor the process forked, under one of them. Entering an open gate costs one atomic add and
// no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "thread_annotations.h"

namespace daridav {

// A capability for the checks: shared by the callers inside, held whole by a close.
class DARIDAV_CAPABILITY("call gate") CallGate {
  public:
    // True when the caller may go on into log4cpp; it then calls leave() once it is out. A
    // caller that finds the gate closed is held until it opens, at most holdFor. False when
    // it did not open in time, or is shut: the caller must stay out.
    bool enter(std::chrono::milliseconds holdFor) noexcept DARIDAV_TRY_ACQUIRE_SHARED(true);
    // Lets the caller in however the gate stands, for the one thread whose own close keeps
    // nobody else inside.
    void enterAnyway() noexcept DARIDAV_ACQUIRE_SHARED();
    void leave() noexcept DARIDAV_RELEASE_SHARED();

    // Holds new callers and waits up to timeout for those inside to leave. True when
    // nobody is inside any more. Every close is undone by one open; closes may overlap.
    bool close(std::chrono::milliseconds timeout) noexcept DARIDAV_ACQUIRE();
    void open() noexcept DARIDAV_RELEASE();
    // A close that is never undone: from now on callers are turned away at once. The
    // analysis has no word for a capability taken for good, so it is not told of it.
    bool shut(std::chrono::milliseconds timeout) noexcept DARIDAV_NO_THREAD_SAFETY_ANALYSIS;

    // True while a close is in force, or waiting for the callers inside: they should finish
    // what they are doing without waiting for anything.
    bool closing() const noexcept { return state_.load(std::memory_order_relaxed) >= kOneClose; }
    // True once shut.
    bool isShut() const noexcept { return shut_.load(std::memory_order_acquire); }

  private:
    bool tryEnter() noexcept DARIDAV_TRY_ACQUIRE_SHARED(true);

    // The low half counts the callers inside, the high half the closes in force: one word,
    // so that an entering caller and a closer always see each other.
    static constexpr uint64_t kOneClose = uint64_t{1} << 32;
    static constexpr uint64_t kCallersInside = kOneClose - 1;
    std::atomic<uint64_t> state_{0};
    std::atomic<bool> shut_{false};
};

}  // namespace daridav
