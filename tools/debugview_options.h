// The listener tool's command line, taken as GNU programs take theirs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace daridav::debugview {

enum class Colour { kAuto, kAlways, kNever };

// How an entry's time is shown: the time of day, the full local date and time with its UTC
// offset, or the seconds since the listener started.
enum class TimeFormat { kClock, kIso, kElapsed };

// The level of a text, by the library's tag at its start, from the least; kNone for an
// untagged text. As the least level shown, kNone lets every text through.
enum class TextLevel { kNone, kInfo, kWarn, kError };

struct Options {
    std::vector<pid_t> pids;             // only texts from these processes, when any are given
    std::vector<uid_t> uids;             // only texts from programs of these users, when any
    std::vector<std::string> names;      // only texts from programs of these names
    std::vector<std::string> matches;    // only texts that contain one of them, when any
    TextLevel level = TextLevel::kNone;  // the least level shown
    bool system = false;                 // every user's programs, on the system's channel, as root
    std::string output;                  // also append every shown entry, plain, here
    Colour colour = Colour::kAuto;
    TimeFormat time = TimeFormat::kClock;
    bool json = false;  // one JSON object per entry and line instead of the plain entry
    // Each entry to the systemd journal, or to the local syslog, instead of standard output.
    bool journal = false;
    bool syslog = false;
    bool help = false;
    bool version = false;
};

// Fills options from the command line; false, with a one-line reason, when it is wrong.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace daridav::debugview
