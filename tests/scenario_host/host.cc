// The parts of the scenario host that every area uses.
#include "scenario_host/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace scenario {

// Shared by every command, and all null until loadLibrary() fills it: the handle first, since
// bind() looks names up through it, then one pointer per export. A forked child inherits the
// filled copy and can log without loading again.
Library library;

// std::_Exit runs no exit handlers or static destructors and need not flush stdio, so the message
// is flushed by hand first.
[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

// Function is deduced from the member passed in, so the cast always fits that member's declared
// type; nothing checks that the export really has that signature.
template <typename Function>
void bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library.handle, name));
    if (function == nullptr) {
        fail(std::string("missing export ") + name);
    }
}

void loadLibrary() {
    // A copy elsewhere, for a host run as a user who may not enter the build tree.
    const char* copy = std::getenv("DARIDAV_SCENARIO_LIBRARY");
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's names out of the global scope, so they are reached through dlsym.
    library.handle = dlopen(copy != nullptr ? copy : DARIDAV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        fail(dlerror());
    }
    bind(library.InitLogFile, "InitLogFile");
    bind(library.LogMessage, "LogMessage");
    bind(library.LogInfo, "LogInfo");
    bind(library.LogWarn, "LogWarn");
    bind(library.LogError, "LogError");
    bind(library.ShowLogFile, "ShowLogFile");
    bind(library.DeInitLogFile, "DeInitLogFile");
}

MessageCall messageCall(const std::string& level) {
    if (level == "message") return library.LogMessage;
    if (level == "info") return library.LogInfo;
    if (level == "warn") return library.LogWarn;
    if (level == "error") return library.LogError;
    fail("unknown level " + level);
}

// What each of this process's descriptors is open on, as /proc names it.
std::map<int, std::string> openDescriptorTargets() {
    std::map<int, std::string> targets;
    DIR* descriptors = opendir("/proc/self/fd");
    // Listing the directory opens a descriptor that appears in the listing itself; it is left out
    // so that counts taken before and after a step compare.
    const int own = dirfd(descriptors);
    while (dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        const int fd = std::atoi(entry->d_name);
        // readlink fails on "." and "..", so the length test also keeps their atoi value of 0 from
        // passing for descriptor 0. The target is not null-terminated, hence the explicit length.
        if (length > 0 && fd != own) targets[fd] = std::string(target, length);
    }
    closedir(descriptors);
    return targets;
}

// The descriptors open on path, in order.
std::vector<int> descriptorsOpenOn(const std::string& path) {
    char wanted[PATH_MAX];
    std::vector<int> open;
    // The links in /proc hold resolved absolute paths, so a relative or symlinked path must be
    // resolved before comparing. A path that does not exist gives an empty list.
    if (realpath(path.c_str(), wanted) == nullptr) return open;
    for (const auto& [fd, target] : openDescriptorTargets()) {
        if (target == wanted) open.push_back(fd);
    }
    return open;
}

int openDescriptors() {
    return static_cast<int>(openDescriptorTargets().size());
}

bool libraryIsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libdaridav.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits for a child a bounded time; a child that hangs is killed and fails the host.
int waitWithDeadline(pid_t child, int seconds) {
    const auto giveUpAt = std::chrono::steady_clock::now() +
                          std::chrono::seconds(daridav::test::stretchedSeconds(seconds));
    int status = 0;
    // With WNOHANG, 0 means the child is still running.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            kill(child, SIGKILL);
            // Reaps the killed child, so that no zombie is left behind.
            waitpid(child, &status, 0);
            fail("child " + std::to_string(child) + " hung");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This is the raw wait status: a child that ended through fail() gives 3 only after
    // WEXITSTATUS.
    return status;
}

namespace {

const std::map<std::string, int> kSignals = {
    {"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}, {"ALRM", SIGALRM}, {"CHLD", SIGCHLD},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}};

}  // namespace

int signalNamed(const std::string& name) {
    const auto found = kSignals.find(name);
    if (found == kSignals.end()) fail("unknown signal " + name);
    return found->second;
}

}  // namespace scenario
