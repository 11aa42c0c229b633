// Our message calls take turns at the category's appenders here, before log4cpp's own lock
// of the category. A thread that finds that lock taken sleeps in the kernel until it is
// woken, and on a machine with idle cores the wake-up costs more than the write it waited
// for; here a waiting call spins a moment, then yields, then naps. The turn only orders our
// own calls: log4cpp's lock still keeps the appenders to one thread at a time, so a call
// that waited too long for its turn goes on without it, and nothing can hang on a turn.
#pragma once

#include <atomic>

namespace daridav {

class AppenderTurn {
  public:
    // True when the caller has the turn, and must give it back; false after about a
    // millisecond without it.
    bool take() noexcept;
    void give() noexcept { taken_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> taken_{false};
};

// Holds the turn, if it came, for the length of a scope.
class TurnHere {
  public:
    explicit TurnHere(AppenderTurn& turn) noexcept : turn_(turn), taken_(turn.take()) {}
    ~TurnHere() {
        if (taken_) turn_.give();
    }
    TurnHere(const TurnHere&) = delete;
    TurnHere& operator=(const TurnHere&) = delete;

  private:
    AppenderTurn& turn_;
    const bool taken_;
};

}  // namespace daridav
