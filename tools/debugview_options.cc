#include "debugview_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace daridav::debugview {

const char kUsage[] =
    "Usage: daridav-debugview [OPTION]...\n"
    "Shows what programs that use daridav echo to the debug channel of this user: each text\n"
    "with the local time, the program's name and pid, escaped so that it cannot drive the\n"
    "terminal. Ctrl-C stops it.\n"
    "\n"
    "  --pid PID          only texts from this process (may be given again)\n"
    "  --name NAME        only texts from programs of this name (may be given again)\n"
    "  --match TEXT       only texts that contain TEXT\n"
    "  --output FILE      also append every shown entry, without colour, to FILE\n"
    "  --color WHEN       colour warnings and errors: auto (on a terminal, unless NO_COLOR\n"
    "                     is set), always or never\n"
    "  --help             show this and exit\n"
    "  --version          show the version and exit\n";

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            options.help = true;
            continue;
        }
        if (option == "--version") {
            options.version = true;
            continue;
        }
        if (option != "--pid" && option != "--name" && option != "--match" &&
            option != "--output" && option != "--color") {
            error = "unknown option " + option;
            return false;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--pid") {
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || pid <= 0) {
                error = "--pid needs a process id, not " + value;
                return false;
            }
            options.pids.push_back(static_cast<pid_t>(pid));
        } else if (option == "--name") {
            options.names.push_back(value);
        } else if (option == "--match") {
            options.match = value;
        } else if (option == "--output") {
            options.output = value;
        } else if (value == "auto" || value == "always" || value == "never") {
            options.colour = value == "auto"     ? Colour::kAuto
                             : value == "always" ? Colour::kAlways
                                                 : Colour::kNever;
        } else {
            error = "--color takes auto, always or never, not " + value;
            return false;
        }
    }
    return true;
}

}  // namespace daridav::debugview
