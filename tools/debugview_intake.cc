#include "debugview_intake.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

namespace daridav::debugview {
namespace {

// How long the intake waits for a text before it looks whether it is to stop.
constexpr int kLookAgainMilliseconds = 100;

// What a text takes of the listener's memory while it waits.
size_t bytesOf(const channel::ReceivedText& text) {
    return sizeof text + text.text.capacity() + text.program.capacity();
}

}  // namespace

TextIntake::TextIntake(channel::DebugChannelListener& listener, int watched)
    : listener_(listener), watched_(watched), thread_([this] { takeIn(); }) {}

TextIntake::~TextIntake() {
    (void)stop();
}

void TextIntake::takeIn() {
    using Wait = channel::DebugChannelListener::Wait;
    for (;;) {
        std::vector<std::deque<channel::ReceivedText>> shown;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return stopping_ || (!watchedIsReady_ && queuedBytes_ < kMostQueuedBytes);
            });
            if (stopping_) return;
            shown.swap(shown_);
        }
        shown.clear();
        Batch batch;
        const Wait waited = listener_.receive(batch.texts, kLookAgainMilliseconds, watched_);
        const int error = errno;
        for (const uid_t refused : listener_.takeUsersRefused()) {
            std::fprintf(stderr,
                         "daridav-debugview: the programs of uid %u hold %zu connections; "
                         "more of theirs are refused\n",
                         static_cast<unsigned>(refused), listener_.connectionsPerUser());
        }
        if (waited == Wait::kTimeout) continue;
        for (const channel::ReceivedText& text : batch.texts) batch.bytes += bytesOf(text);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (waited == Wait::kText) {
                queuedBytes_ += batch.bytes;
                batches_.push_back(std::move(batch));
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

TextIntake::Event TextIntake::next(std::deque<channel::ReceivedText>& texts,
                                   int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!texts.empty()) {
        shown_.emplace_back().swap(texts);
    }
    const auto ready = [this] { return watchedIsReady_ || !batches_.empty() || failed_; };
    if (timeoutMilliseconds < 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready)) {
        return Event::kTimeout;
    }
    // Ctrl-C comes first, however many texts wait: a flood must never lock out the stop.
    if (watchedIsReady_) return Event::kWatched;
    if (batches_.empty()) return Event::kFailed;
    const bool hadNoRoom = queuedBytes_ >= kMostQueuedBytes;
    queuedBytes_ -= batches_.front().bytes;
    texts.swap(batches_.front().texts);
    batches_.pop_front();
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
    std::deque<channel::ReceivedText> texts;
    for (Batch& batch : batches_) {
        std::move(batch.texts.begin(), batch.texts.end(), std::back_inserter(texts));
    }
    batches_.clear();
    shown_.clear();
    queuedBytes_ = 0;
    return texts;
}

}  // namespace daridav::debugview
