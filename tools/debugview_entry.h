// How one text is shown: a header with the time and the sender, then the text, escaped so
// that it can neither drive the terminal nor pass for another entry.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

namespace daridav::debugview {

struct Entry {
    timespec when;
    std::string program;  // the sender's name, "?" when unknown
    pid_t sender;         // -1 when unknown
    std::string text;
    bool cut;
};

// Printable ASCII and valid UTF-8 characters stay as they are; a backslash, carriage return,
// tab and NUL become \\, \r, \t and \0, every other byte \xNN. A line feed starts a new line
// indented by indent blanks.
std::string escapeText(const std::string& text, size_t indent);

// "17:02:28.123 backup-agent[4711] [WARN] disk 91% full" and a line feed. With colour, the
// header is dimmed and the text of a warning or an error coloured.
std::string formatEntry(const Entry& entry, bool colour);

}  // namespace daridav::debugview
