#include "debugview_intake.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace daridav::debugview {
namespace {

// How long the intake waits for a text before it looks whether it is to stop.
constexpr int kLookAgainMilliseconds = 100;

}  // namespace

TextIntake::TextIntake(channel::DebugChannelListener& listener, int watched)
    : listener_(listener), watched_(watched), thread_([this] { takeIn(); }) {}

TextIntake::~TextIntake() {
    (void)stop();
}

void TextIntake::takeIn() {
    using Wait = channel::DebugChannelListener::Wait;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return stopping_ || (!watchedIsReady_ && texts_.size() < kMostQueued);
            });
            if (stopping_) return;
        }
        channel::ReceivedText text;
        const Wait waited = listener_.receive(text, kLookAgainMilliseconds, watched_);
        const int error = errno;
        for (const uid_t refused : listener_.takeUsersRefused()) {
            std::fprintf(stderr,
                         "daridav-debugview: the programs of uid %u hold %zu connections; "
                         "more of theirs are refused\n",
                         static_cast<unsigned>(refused), listener_.connectionsPerUser());
        }
        if (waited == Wait::kTimeout) continue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (waited == Wait::kText) {
                texts_.push_back(std::move(text));
            } else if (waited == Wait::kWatched) {
                watchedIsReady_ = true;
            } else {
                failed_ = true;
                failure_ = error;
            }
        }
        changed_.notify_all();
        if (waited == Wait::kFailed) return;
    }
}

TextIntake::Event TextIntake::next(channel::ReceivedText& text, int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return watchedIsReady_ || !texts_.empty() || failed_; };
    if (timeoutMilliseconds < 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready)) {
        return Event::kTimeout;
    }
    // Ctrl-C comes first, however many texts wait: a flood must never lock out the stop.
    if (watchedIsReady_) return Event::kWatched;
    if (texts_.empty()) return Event::kFailed;
    text = std::move(texts_.front());
    texts_.pop_front();
    const bool hadNoRoom = texts_.size() + 1 == kMostQueued;
    lock.unlock();
    if (hadNoRoom) changed_.notify_all();
    return Event::kText;
}

void TextIntake::goOn() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        watchedIsReady_ = false;
    }
    changed_.notify_all();
}

std::deque<channel::ReceivedText> TextIntake::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(texts_, {});
}

}  // namespace daridav::debugview
