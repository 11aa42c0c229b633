#include "support/private_runtime.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace daridav::test {
namespace {

std::string whyNot = "not entered";
bool ownUserNamespace = false;

bool writeProcFile(const std::string& path, const std::string& content) {
    std::ofstream file(path);
    file << content;
    file.flush();
    return static_cast<bool>(file);
}

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string enter() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWUSER)");
        ownUserNamespace = true;
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return failure("cannot map the user");
        }
    }
    // Nothing mounted here may reach the rest of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failure("mount --make-rprivate /");
    }
    // A /run of the test's own, for the users' runtime directories and the system's channel
    // alike, made without touching the machine's.
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return failure("mount tmpfs");
    }
    if (mkdir("/run/user", 0755) != 0) return failure("mkdir /run/user");
    // A runtime directory named in the environment (debhelper names one of its own for a
    // package's build) would lead the tests, the hosts and the listeners they start out of
    // the private /run, into a folder that every test shares.
    unsetenv("XDG_RUNTIME_DIR");
    return {};
}

}  // namespace

void enterPrivateRuntime() {
    whyNot = enter();
}

const std::string& whyNoPrivateRuntime() {
    return whyNot;
}

bool rootOnlyInOwnUserNamespace() {
    return ownUserNamespace;
}

}  // namespace daridav::test
