// The listener tool's command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace daridav::debugview {

enum class Colour { kAuto, kAlways, kNever };

struct Options {
    std::vector<pid_t> pids;         // only texts from these processes, when any are given
    std::vector<std::string> names;  // only texts from programs of these names
    std::string match;               // only texts that contain it, when not empty
    std::string output;              // also append every shown entry, plain, here
    Colour colour = Colour::kAuto;
    bool help = false;
    bool version = false;
};

// Fills options from the command line; false, with a one-line reason, when it is wrong.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace daridav::debugview
