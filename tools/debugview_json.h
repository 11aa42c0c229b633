// An entry as one line of JSON, for programs that read the listener's output.
#pragma once

#include <string>

#include "debugview_entry.h"

namespace daridav::debugview {

// {"time":"2026-12-23T17:02:28.123+01:00","pid":4711,"program":"backup-agent",
//  "level":"warn","text":"[WARN] disk 91% full","cut":false} and a line feed. An unknown
// pid or program is null. A text or program name that is not valid UTF-8 is an array of
// its bytes, as journalctl carries such fields, so that every byte arrives and the line is
// always valid JSON.
std::string jsonEntry(const Entry& entry);

}  // namespace daridav::debugview
