// A host program for the tests: loads libdaridav.so with dlopen and runs the commands on its
// command line in order, one scenario per process; each area's file lists its commands. A
// failed expectation prints "FAIL: ..." on standard output and exits with 3; standard error
// stays the library's alone.
#include <pthread.h>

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

// What each call of the library must leave as it found it: errno, and the thread's
// cancellation state, set before each call to the state that the scenario names.
struct CallerStateCheck {
    bool on = false;
    int cancelState = PTHREAD_CANCEL_ENABLE;

    void before() const {
        pthread_setcancelstate(cancelState, nullptr);
        errno = EDOM;
    }
    void after(const std::string& name) const {
        if (errno != EDOM) fail(name + " changed errno to " + std::to_string(errno));
        int found = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &found);
        if (found != cancelState) {
            fail(name + (found == PTHREAD_CANCEL_ENABLE ? " enabled" : " disabled") +
                 " the thread's cancellation");
        }
    }
};

int cancelStateNamed(const std::string& name) {
    if (name == "enabled") return PTHREAD_CANCEL_ENABLE;
    if (name == "disabled") return PTHREAD_CANCEL_DISABLE;
    fail("no cancellation state " + name);
}

}  // namespace

int main(int argc, char** argv) {
    loadLibrary();
    // After "check-caller-state enabled" (or disabled), every call of the library runs with
    // the thread's cancellation so, and must leave it and errno as they were.
    CallerStateCheck check;
    const Arguments words(argv + 1, argv + argc);
    for (size_t next = 0; next < words.size();) {
        const std::string& name = words[next++];
        if (name == "check-caller-state" && next < words.size()) {
            check.on = true;
            check.cancelState = cancelStateNamed(words[next++]);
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
        const bool checked = check.on && found.callsTheLibrary;
        if (checked) check.before();
        command.run(arguments);
        if (checked) check.after(name);
    }
    return 0;
}
