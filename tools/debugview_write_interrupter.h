// Interrupts one thread's blocking writes while armed: every 10 ms it sends the thread a
// signal whose handler does nothing and restarts nothing, so that a write to a reader that
// does not read (a pipe into a stopped pager, a terminal held with Ctrl-S) returns, and the
// thread can see that it is asked to stop. A signal that comes between two writes does no
// harm: the next one comes 10 ms later.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace daridav::debugview {

class WriteInterrupter {
  public:
    // Installs the signal's handler: call it before any other thread is started.
    static void installHandler();

    explicit WriteInterrupter(pthread_t target);
    ~WriteInterrupter();
    WriteInterrupter(const WriteInterrupter&) = delete;
    WriteInterrupter& operator=(const WriteInterrupter&) = delete;

    // From now, or from the time given on.
    void arm(std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now());
    void disarm();

  private:
    void interruptWhileArmed();

    const pthread_t target_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    std::chrono::steady_clock::time_point armedFrom_{};
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace daridav::debugview
