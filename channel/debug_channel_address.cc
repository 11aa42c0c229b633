#include "debug_channel_address.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace daridav::channel {
namespace {

constexpr char kUserFolderName[] = "/daridav-debug";
constexpr char kSocketSuffix[] = ".sock";

// Room for "/", a listener's socket name and the NUL after the folder.
constexpr size_t kSocketNameRoom = 32;

bool fits(const char* directory, const char* folderName) {
    return std::strlen(directory) + std::strlen(folderName) + kSocketNameRoom <
           sizeof(sockaddr_un::sun_path);
}

// Only a directory of the effective user's that nobody else may enter is its runtime
// directory: anything else in the variable could send its texts to another user.
bool isOwnPrivateDirectory(const char* path) {
    struct stat status {};
    return path[0] == '/' && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

ChannelFolder userRuntimeDirectory() noexcept {
    ChannelFolder folder{};
    // secure_getenv: a setuid program ignores the environment of the user who started it.
    const char* named = ::secure_getenv("XDG_RUNTIME_DIR");
    if (named != nullptr && fits(named, kUserFolderName) && isOwnPrivateDirectory(named)) {
        std::strcpy(folder.path, named);
    } else {
        // Even a ten-digit uid leaves this path far inside sun_path.
        std::snprintf(folder.path, sizeof folder.path, "/run/user/%u",
                      static_cast<unsigned>(::geteuid()));
    }
    folder.known = true;
    return folder;
}

ChannelFolder channelFolder(ChannelScope scope) noexcept {
    if (scope == ChannelScope::kSystem) {
        ChannelFolder folder{};
        std::strcpy(folder.path, kSystemChannelFolder);
        folder.known = true;
        return folder;
    }
    ChannelFolder folder = userRuntimeDirectory();
    std::strcat(folder.path, kUserFolderName);
    return folder;
}

bool isTrustedChannelFolder(const struct stat& folder, ChannelScope scope) noexcept {
    const uid_t owner = scope == ChannelScope::kSystem ? 0 : ::geteuid();
    // Everyone may enter the system's folder, to reach its listeners.
    const mode_t forbidden = scope == ChannelScope::kSystem ? 022 : 077;
    return S_ISDIR(folder.st_mode) && folder.st_uid == owner && (folder.st_mode & forbidden) == 0;
}

bool isTrustedListenerSocket(const struct stat& socket, const struct stat& folder) noexcept {
    return S_ISSOCK(socket.st_mode) && socket.st_uid == folder.st_uid;
}

bool listenerAddress(const ChannelFolder& folder, const char* name,
                     DebugChannelAddress& address) noexcept {
    if (!folder.known ||
        std::strlen(folder.path) + 1 + std::strlen(name) >= sizeof address.address.sun_path) {
        return false;
    }
    address = {};
    address.address.sun_family = AF_UNIX;
    std::strcpy(address.address.sun_path, folder.path);
    std::strcat(address.address.sun_path, "/");
    std::strcat(address.address.sun_path, name);
    address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                            std::strlen(address.address.sun_path) + 1);
    return true;
}

void listenerSocketName(pid_t listener, unsigned serial, char (&name)[32]) noexcept {
    std::snprintf(name, sizeof name, "%ld-%u%s", static_cast<long>(listener), serial,
                  kSocketSuffix);
}

// Any socket of a name ending in ".sock" in the folder is a listener's: ours, named for its
// pid, or one that a service manager holds for a listener it starts on demand.
bool isListenerSocketName(const char* name) noexcept {
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof kSocketSuffix - 1;
    return name[0] != '.' && length > suffix &&
           std::strcmp(name + length - suffix, kSocketSuffix) == 0;
}

}  // namespace daridav::channel
