// The record a message call makes of its event before the category's lock, handed to our
// appender, which log4cpp calls under that lock with the same event: the appender writes
// those bytes instead of formatting the event again. Any other event (the host's own, or
// ours with a layout the host set) finds nothing here and is formatted by the appender.
#pragma once

#include <string>

namespace log4cpp {
class LoggingEvent;
}  // namespace log4cpp

namespace daridav {

// Held per thread (ThisThread::handover): the call and the appender that log4cpp calls for
// it run on the same thread. Trivial, so that the thread's storage needs no constructor.
class RecordHandover {
  public:
    // The bytes made for this very event, or nullptr.
    const std::string* bytesFor(const log4cpp::LoggingEvent& event) const noexcept {
        return event_ == &event ? bytes_ : nullptr;
    }

    // Offers the bytes of an event for the length of a scope: the one that hands it to the
    // appenders.
    class OfferedHere {
      public:
        OfferedHere(RecordHandover& handover, const log4cpp::LoggingEvent& event,
                    const std::string& bytes) noexcept
            : handover_(handover) {
            handover_.event_ = &event;
            handover_.bytes_ = &bytes;
        }
        ~OfferedHere() {
            handover_.event_ = nullptr;
            handover_.bytes_ = nullptr;
        }
        OfferedHere(const OfferedHere&) = delete;
        OfferedHere& operator=(const OfferedHere&) = delete;

      private:
        RecordHandover& handover_;
    };

  private:
    const log4cpp::LoggingEvent* event_ = nullptr;
    const std::string* bytes_ = nullptr;
};

}  // namespace daridav
