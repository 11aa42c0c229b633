// A host linked with the library, as most are, that logs from its own shutdown: from a
// static object's destructor and from an exit handler, both registered before InitLogFile.
#include <cstdlib>

#include "daridav.h"

namespace {

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { LogInfo("static destructor"); }
} logsWhenDestroyed;

void logAtExit() {
    LogInfo("exit handler");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::atexit(logAtExit);
    InitLogFile(argv[1]);
    LogInfo("running");
    return 0;
}
