// How one text is shown: a header with the time and the sender, then the text, escaped so
// that it can neither drive the terminal nor pass for another entry.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "debugview_options.h"

namespace daridav::debugview {

struct Entry {
    timespec when;        // the wall clock's time when it was logged
    timespec elapsed;     // from the listener's start to then
    std::string program;  // the sender's name, "?" when unknown
    pid_t sender;         // -1 when unknown
    uid_t uid;            // the sender's, as the kernel tells it; -1 when unknown
    gid_t gid;            // likewise
    std::string text;
    bool cut;
    // More than 0: no text, but a report of this many texts that never came.
    uint32_t dropped = 0;
    // More than 0: no text, but a report of this many packets that were none of the channel's.
    uint32_t malformed = 0;
    bool timeIsArrival = false;  // the time it came: the one it carried could not be
};

// A report of drops or malformed packets, with no text of its own.
inline bool isReport(const Entry& entry) {
    return entry.dropped > 0 || entry.malformed > 0;
}

TextLevel levelOf(const std::string& text);
// "info", "warn" or "error"; nullptr for kNone.
const char* levelName(TextLevel level);

// The syslog priorities that the journal and syslog file an entry under.
enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };
// An error's, a warning's and an info's own; an untagged text a notice; a report of drops
// or malformed packets a warning.
Priority priorityOf(const Entry& entry);

// "12 texts from backup-agent[4711] dropped" or "3 malformed packets from
// backup-agent[4711] ignored", the name as the sender gave it.
std::string reportText(const Entry& entry);

// The local time of a second. The last one asked for is kept, since the entries of a burst
// share their seconds and the conversion would cost more than the rest of the entry: for
// the listener's showing thread only.
const tm& localTimeOf(time_t seconds);

// "17:02:28.123", "2026-12-23T17:02:28.123+01:00" or "5.012345".
std::string formatTime(const Entry& entry, TimeFormat format);

// Appends "17:02:28.123 backup-agent[4711] [WARN] disk 91% full" and a line feed to shown,
// with the uid after the pid where asked ("backup-agent[4711] uid=998"), and
// " [arrival time]" after a text whose own time could not be; for reports, "17:02:28.123 "
// and the report. The name and the text are escaped: printable ASCII and valid UTF-8
// characters stay as they are; a backslash, carriage return, tab and NUL become \\, \r, \t
// and \0, every other byte \xNN; a line feed in the text starts a new line indented under
// the text, one in the name is \n. With colour, the header is dimmed, the text of a warning
// or an error coloured, and a report of drops shown as a warning.
void appendEntry(std::string& shown, const Entry& entry, TimeFormat format, bool colour,
                 bool showUid);

}  // namespace daridav::debugview
