// Handing a finished message text to log4cpp, which writes it as one record into each file
// of the category sub1.
#pragma once

#include <log4cpp/Priority.hh>

#include "platform.h"
#include "this_thread.h"

namespace daridav {

// Logs text at priority, stamped loggedAt, unless no log is open. A call that meets the log
// being opened or closed, or the process forking, waits until that is done, a bounded time.
void logRecord(ThisThread& thread, log4cpp::Priority::Value priority, const char* text,
               const channel::LoggedTime& loggedAt) noexcept;

// Writes the record that a signal handler on this thread left for later, if there is one.
void writeDeferredRecord(ThisThread& thread) noexcept;

}  // namespace daridav
