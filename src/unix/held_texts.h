// Texts that found a listener's queue full, kept for it in one packed packet until its
// queue has room: one packet then takes hundreds of them, where each would have taken a
// packet's worth of the queue. Every thread's sends and signal handlers' use it, so nobody
// ever waits for it: a send that finds it taken drops its text and counts it, as it would
// have without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "debug_channel_packet.h"

namespace daridav::platform {

class HeldTexts {
  public:
    constexpr HeldTexts() = default;

    // The rest is only for the send that took it, until it gives it back.
    bool take() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }
    void giveBack() noexcept { taken_.store(false, std::memory_order_release); }

    bool holdsAny() const noexcept { return holdsAny_.load(std::memory_order_acquire); }

    bool fits(size_t length) const noexcept {
        return (used_ == 0 ? 1 : used_) + channel::kPackedLengthSize + channel::kTextHeaderSize +
                   length <=
               channel::kLongestPackedPacket;
    }

    // False, and nothing kept, when the text does not fit beside those held.
    bool keep(const char* header, const char* text, size_t length) noexcept {
        if (used_ == 0) packet_[used_++] = channel::kPackedMark;
        if (!channel::packText(packet_, used_, header, text, length)) return false;
        ++count_;
        holdsAny_.store(true, std::memory_order_release);
        return true;
    }

    const char* packet() const noexcept { return packet_; }
    size_t size() const noexcept { return used_; }
    uint32_t count() const noexcept { return count_; }

    void clear() noexcept {
        used_ = 0;
        count_ = 0;
        holdsAny_.store(false, std::memory_order_release);
    }

    // In the child of a fork: what the parent held is the parent's to send, and the send
    // that had it taken was on a thread the child does not have.
    void forget() noexcept {
        clear();
        taken_.store(false, std::memory_order_relaxed);
    }

  private:
    std::atomic<bool> taken_{false};
    std::atomic<bool> holdsAny_{false};
    uint32_t count_ = 0;
    size_t used_ = 0;
    // Left zero until used: the library's file then keeps no copy of it.
    char packet_[channel::kLongestPackedPacket] = {};
};

}  // namespace daridav::platform
