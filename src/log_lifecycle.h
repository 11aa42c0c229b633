// Closing the log, for DeInitLogFile and for the close at unload or exit.
#pragma once

#include "this_thread.h"

namespace daridav {

// Destroys every appender of the category sub1, under the closed gate. Throws only when
// memory runs out.
void closeLog(ThisThread& thread);

}  // namespace daridav
