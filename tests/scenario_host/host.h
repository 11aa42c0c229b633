// What every part of the scenario host shares: the library it loaded, how a command fails,
// and the tables of commands, one for each area.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scenario {

using MessageCall = void (*)(const char*, ...);

// The seven functions, bound by name from the library that dlopen loaded.
struct Library {
    void* handle = nullptr;
    int32_t (*InitLogFile)(const char*) = nullptr;
    MessageCall LogMessage = nullptr;
    MessageCall LogInfo = nullptr;
    MessageCall LogWarn = nullptr;
    MessageCall LogError = nullptr;
    intptr_t (*ShowLogFile)() = nullptr;
    void (*DeInitLogFile)() = nullptr;
};

extern Library library;

// Prints "FAIL: why" on standard output and exits with 3.
[[noreturn]] void fail(const std::string& why);
void loadLibrary();
// The message call of a level: message, info, warn or error.
MessageCall messageCall(const std::string& level);

// What each of this process's descriptors is open on, as /proc names it.
std::map<int, std::string> openDescriptorTargets();
// The descriptors open on path, in order.
std::vector<int> descriptorsOpenOn(const std::string& path);
int openDescriptors();
bool libraryIsMapped();
// Waits for a child a bounded time; a child that hangs is killed and fails the host.
int waitWithDeadline(pid_t child, int seconds);
// PIPE, XFSZ, ALRM, CHLD, USR1 or TERM.
int signalNamed(const std::string& name);

using Arguments = std::vector<std::string>;

struct Command {
    size_t arguments;
    void (*run)(const Arguments&);
};

using CommandTable = std::map<std::string, Command>;

// Each area's commands. Every command of libraryCalls() calls one of the seven functions
// directly, and nothing else of this table does: after "check-caller-state" each of them must
// leave errno and the cancellation state as they were. The tables are never destroyed: a signal
// handler's exit() may run the static destructors while main still reads them.
const CommandTable& libraryCalls();
const CommandTable& processCommands();
const CommandTable& forkCommands();
const CommandTable& childCommands();
const CommandTable& signalCommands();
const CommandTable& fileCommands();
const CommandTable& hostFileCommands();
const CommandTable& hostLog4cppCommands();

}  // namespace scenario
