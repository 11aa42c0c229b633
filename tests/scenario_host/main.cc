// A host program for the tests: loads libdaridav.so with dlopen and runs the commands on its
// command line in order, one scenario per process; each area's file lists its commands. A
// failed expectation prints "FAIL: ..." on standard output and exits with 3; standard error
// stays the library's alone.
#include <cerrno>
#include <string>

#include "scenario_host/host.h"

namespace {

using namespace scenario;

// Where a command is found, and whether it is one of the library's calls.
struct Found {
    const Command* command;
    bool callsTheLibrary;
};

Found find(const std::string& name) {
    if (const auto found = libraryCalls().find(name); found != libraryCalls().end()) {
        return {&found->second, true};
    }
    for (const CommandTable* table : {&processCommands(), &forkCommands(), &childCommands(),
                                      &signalCommands(), &fileCommands(), &hostFileCommands()
#ifdef DARIDAV_HOST_USES_LOG4CPP
                                                                              ,
                                      &hostLog4cppCommands()
#endif
         }) {
        if (const auto found = table->find(name); found != table->end()) {
            return {&found->second, false};
        }
    }
    fail("unknown command " + name);
}

}  // namespace

int main(int argc, char** argv) {
    loadLibrary();
    // After "check-errno", every call of the library must leave errno as it was.
    bool checkErrno = false;
    const Arguments words(argv + 1, argv + argc);
    for (size_t next = 0; next < words.size();) {
        const std::string& name = words[next++];
        if (name == "check-errno") {
            checkErrno = true;
            continue;
        }
        const Found found = find(name);
        const Command& command = *found.command;
        if (words.size() - next < command.arguments) {
            fail(name + " takes " + std::to_string(command.arguments) + " arguments");
        }
        const Arguments arguments(words.begin() + static_cast<long>(next),
                                  words.begin() + static_cast<long>(next + command.arguments));
        next += command.arguments;
        const bool errnoChecked = checkErrno && found.callsTheLibrary;
        if (errnoChecked) errno = EDOM;
        command.run(arguments);
        if (errnoChecked && errno != EDOM) {
            fail(name + " changed errno to " + std::to_string(errno));
        }
    }
    return 0;
}
