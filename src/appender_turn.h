// Our message calls take turns at the category's appenders here, before log4cpp's own lock
// of the category, which then never makes them wait. A record's write takes a microsecond
// or two, so a caller that finds the turn taken spins a moment, as long as only a few
// others spin, which on a machine with idle cores is cheaper than a wake-up; otherwise it
// sleeps in the kernel until a holder hands the turn over, so that the scheduler runs the
// holder at once, whatever its priority or however crowded the CPUs are.
#pragma once

#include <atomic>

namespace daridav {

class AppenderTurn {
  public:
    void take() noexcept;
    void give() noexcept;

  private:
    bool tryTake() noexcept;
    bool takeWhileSpinning() noexcept;

    std::atomic<int> taken_{0};  // an int, which the kernel can sleep on
    std::atomic<int> spinners_{0};
    std::atomic<int> sleepers_{0};
};

// Holds the turn for the length of a scope.
class TurnHere {
  public:
    explicit TurnHere(AppenderTurn& turn) noexcept : turn_(turn) { turn_.take(); }
    ~TurnHere() { turn_.give(); }
    TurnHere(const TurnHere&) = delete;
    TurnHere& operator=(const TurnHere&) = delete;

  private:
    AppenderTurn& turn_;
};

}  // namespace daridav
