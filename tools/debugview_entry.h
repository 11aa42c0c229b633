// How one text is shown: a header with the time and the sender, then the text, escaped so
// that it can neither drive the terminal nor pass for another entry.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

#include "debugview_options.h"

namespace daridav::debugview {

struct Entry {
    timespec when;        // the wall clock's time when it arrived
    timespec elapsed;     // since the listener started
    std::string program;  // the sender's name, "?" when unknown
    pid_t sender;         // -1 when unknown
    std::string text;
    bool cut;
};

// "info", "warn" or "error" for a text that starts with the library's tag for it, else
// nullptr.
const char* levelOf(const std::string& text);

// Printable ASCII and valid UTF-8 characters stay as they are; a backslash, carriage return,
// tab and NUL become \\, \r, \t and \0, every other byte \xNN. A line feed starts a new line
// indented by indent blanks.
std::string escapeText(const std::string& text, size_t indent);

// "17:02:28.123", "2026-12-23T17:02:28.123+01:00" or "5.012345".
std::string formatTime(const Entry& entry, TimeFormat format);

// "17:02:28.123 backup-agent[4711] [WARN] disk 91% full" and a line feed. With colour, the
// header is dimmed and the text of a warning or an error coloured.
std::string formatEntry(const Entry& entry, TimeFormat format, bool colour);

}  // namespace daridav::debugview
