#include "debugview_options.h"

#include <getopt.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "debug_channel_packet.h"

namespace daridav::debugview {

const char kUsage[] =
    "Usage: daridav-debugview [OPTION]...\n"
    "Shows what programs that use daridav echo to the debug channel of this user: each text\n"
    "with the local time it was logged at, the program's name and pid, escaped so that it\n"
    "cannot drive the terminal. Several listeners may run at once; each hears every text.\n"
    "Texts that a listener missed (it was stopped, or too slow) are counted: \"N texts from\n"
    "NAME[PID] dropped\" stands in their place. Ctrl-C stops it, and so does a reader that\n"
    "goes away (| head).\n"
    "\n"
    "  --system           every user's programs, on the system's channel (root only); each\n"
    "                     text also shows the sender's uid\n"
    "  -p, --pid=PID      only texts from this process (may be given again)\n"
    "  -u, --uid=USER     only texts from programs of this user, a uid or a name (may be\n"
    "                     given again)\n"
    "  -n, --name=NAME    only texts from programs of this name, as the kernel keeps it (at\n"
    "                     most 15 characters; may be given again)\n"
    "  -m, --match=TEXT   only texts that contain TEXT (given again: any of them)\n"
    "  -l, --level=LEVEL  only texts of this level or worse: warn or error\n"
    "  --time=FORMAT      how the time is shown: clock (HH:MM:SS.mmm, the default), iso\n"
    "                     (local date and time with milliseconds and the UTC offset) or\n"
    "                     elapsed (seconds since the listener started)\n"
    "  -j, --json         one JSON object per entry and line: time (ISO 8601), pid, uid,\n"
    "                     program, level (info, warn, error or null), text and cut, or\n"
    "                     dropped, a count, in place of the texts missed; a text or name\n"
    "                     that is not valid UTF-8 is an array of its bytes instead\n"
    "  --journal          send each entry to the systemd journal instead of standard\n"
    "                     output: the text whole, PRIORITY from its level (info 6, warn 4,\n"
    "                     error 3, untagged 5), SYSLOG_IDENTIFIER and SYSLOG_PID the\n"
    "                     sender's name and pid; as root, credited to the sender itself\n"
    "  --syslog           send each entry to the local syslog socket as syslog(3) does\n"
    "                     (facility user, the same priorities, the sender's name and pid)\n"
    "                     instead of standard output\n"
    "  -o, --output=FILE  also append every shown entry, without colour, to FILE; plain\n"
    "                     entries there always carry the full date and time\n"
    "  --color=WHEN       colour warnings and errors: auto (on a terminal, unless NO_COLOR\n"
    "                     is set), always or never\n"
    "  -h, --help         show this and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Each option also takes its value as the next argument (--pid 4711, -p 4711), a long\n"
    "option may be shortened while it stays unambiguous (--ver), short options without a\n"
    "value may be grouped (-jV), and -- ends the options.\n"
    "\n"
    "SIGHUP opens the --output file again, after logrotate moved it. Colour is off where\n"
    "NO_COLOR is set or TERM is dumb. The user's channel is in XDG_RUNTIME_DIR, where that\n"
    "is a directory of the user's that nobody else may enter, else in /run/user/UID. Exit\n"
    "status: 0 when stopped, 1 when it cannot listen or write, 2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  daridav-debugview --time=iso --output=debug.txt\n"
    "  sudo daridav-debugview --system --level=warn --uid=backup\n"
    "  daridav-debugview --json | jq -r 'select(.level == \"error\") | .text'\n";

namespace {

// The options people type most have a short form as well, which is their code; the others
// have codes past every character.
enum OptionCode : int {
    kPid = 'p',
    kUid = 'u',
    kName = 'n',
    kMatch = 'm',
    kLevel = 'l',
    kOutput = 'o',
    kJson = 'j',
    kHelp = 'h',
    kVersion = 'V',
    kColor = 256,
    kTime,
    kSystem,
    kJournal,
    kSyslog
};

constexpr char kShortOptions[] = ":p:u:n:m:l:o:jhV";

const option kLongOptions[] = {
    {"pid", required_argument, nullptr, kPid},
    {"uid", required_argument, nullptr, kUid},
    {"name", required_argument, nullptr, kName},
    {"match", required_argument, nullptr, kMatch},
    {"level", required_argument, nullptr, kLevel},
    {"output", required_argument, nullptr, kOutput},
    {"color", required_argument, nullptr, kColor},
    {"time", required_argument, nullptr, kTime},
    {"json", no_argument, nullptr, kJson},
    {"system", no_argument, nullptr, kSystem},
    {"journal", no_argument, nullptr, kJournal},
    {"syslog", no_argument, nullptr, kSyslog},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

bool takesNoValue(int code) {
    for (const option* known = kLongOptions; known->name != nullptr; ++known) {
        if (known->val == code) return known->has_arg == no_argument;
    }
    return false;
}

// Why a long option that getopt did not take was refused: the options it may stand for,
// where it is the start of more than one, or that none has its name.
std::string refusalOfLong(const std::string& typedOption) {
    const std::string name = typedOption.substr(2);
    std::string candidates;
    int matching = 0;
    for (const option* known = kLongOptions; known->name != nullptr; ++known) {
        if (std::strncmp(known->name, name.c_str(), name.size()) == 0) {
            candidates += std::string(matching++ == 0 ? "" : ", ") + "--" + known->name;
        }
    }
    if (matching > 1) return "option " + typedOption + " is ambiguous: " + candidates;
    return "unknown option " + typedOption;
}

// A user's id, given as a number or as a name that the user database knows.
bool userIdOf(const std::string& user, uid_t& uid) {
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(user.c_str(), &end, 10);
    if (!user.empty() && *end == '\0' && errno == 0 && user[0] != '-' &&
        number <= static_cast<unsigned long>(static_cast<uid_t>(-1) - 1)) {
        uid = static_cast<uid_t>(number);
        return true;
    }
    const passwd* entry = user.empty() ? nullptr : ::getpwnam(user.c_str());
    if (entry == nullptr) return false;
    uid = entry->pw_uid;
    return true;
}

using channel::kLongestProgramName;

// The option as the user typed it, without a value given with "=".
std::string typed(const char* argument) {
    // Cuts "--level=loud" down to "--level", so that a complaint names the option alone; an
    // argument without "=" comes back whole.
    const char* equals = std::strchr(argument, '=');
    return equals == nullptr ? argument : std::string(argument, equals);
}

bool takeValue(int option, const std::string& value, Options& options, std::string& error) {
    switch (option) {
        case kPid: {
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || pid <= 0) {
                error = "--pid needs a process id, not " + value;
                return false;
            }
            options.pids.push_back(static_cast<pid_t>(pid));
            return true;
        }
        case kUid: {
            uid_t uid = 0;
            if (!userIdOf(value, uid)) {
                error = "--uid needs a user id or the name of a user, not " + value;
                return false;
            }
            options.uids.push_back(uid);
            return true;
        }
        case kName:
            if (value.empty() || value.size() > kLongestProgramName) {
                error =
                    "--name needs a program name of 1 to 15 characters, as the kernel "
                    "keeps it, not " +
                    value;
                return false;
            }
            options.names.push_back(value);
            return true;
        case kMatch:
            if (value.empty()) {
                error = "--match needs a text to look for";
                return false;
            }
            options.matches.push_back(value);
            return true;
        case kLevel:
            if (value == "warn" || value == "error") {
                options.level = value == "warn" ? TextLevel::kWarn : TextLevel::kError;
                return true;
            }
            error = "--level takes warn or error, not " + value;
            return false;
        case kOutput:
            options.output = value;
            return true;
        case kColor:
            if (value == "auto" || value == "always" || value == "never") {
                options.colour = value == "auto"     ? Colour::kAuto
                                 : value == "always" ? Colour::kAlways
                                                     : Colour::kNever;
                return true;
            }
            error = "--color takes auto, always or never, not " + value;
            return false;
        case kTime:
            if (value == "clock" || value == "iso" || value == "elapsed") {
                options.time = value == "clock" ? TimeFormat::kClock
                               : value == "iso" ? TimeFormat::kIso
                                                : TimeFormat::kElapsed;
                return true;
            }
            error = "--time takes clock, iso or elapsed, not " + value;
            return false;
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    opterr = 0;  // every complaint is ours, on one line
    optind = 1;
    for (;;) {
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case kHelp:
                options.help = true;
                break;
            case kVersion:
                options.version = true;
                break;
            case kJson:
                options.json = true;
                break;
            case kSystem:
                options.system = true;
                break;
            case kJournal:
                options.journal = true;
                break;
            case kSyslog:
                options.syslog = true;
                break;
            case ':':
                error = typed(argv[optind - 1]) + " needs a value";
                return false;
            case '?': {
                const std::string given = typed(argv[optind - 1]);
                const bool isLong = given.rfind("--", 0) == 0;
                if (isLong && optopt == 0) {
                    error = refusalOfLong(given);
                } else if (isLong && takesNoValue(optopt)) {
                    error = given + " takes no value";
                } else {
                    error = std::string("unknown option -") + static_cast<char>(optopt);
                }
                return false;
            }
            default:
                if (!takeValue(option, optarg, options, error)) return false;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind] + ": it takes only options";
        return false;
    }
    return true;
}

}  // namespace daridav::debugview
