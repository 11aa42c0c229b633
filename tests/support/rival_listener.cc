// Preloaded into a listener: a second listener that starts and stops beside it, each of its
// steps falling at the worst moment for this one, once. As this one makes its directories,
// the rival makes the first one just before it; as this one binds, the rival stops and
// removes what it leaves empty: the folder, and the directory it made; as this one is about
// to listen, the rival starts and removes every socket in the folder that refuses it, as it
// would a dead listener's.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string boundPath(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX || address.sun_path[0] != '/') {
        return {};
    }
    return address.sun_path;
}

bool refuses(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool refused =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    close(probe);
    return refused;
}

std::atomic<bool> madeADirectory{false};
std::string madeByTheRival;
std::atomic<bool> stopped{false};
std::atomic<bool> started{false};

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
    static auto* const real = next<int(const char*, mode_t)>("mkdir");
    // "/run/user" is made by anyone, its result never looked at.
    if (std::strcmp(path, "/run/user") != 0 && !madeADirectory.exchange(true) &&
        real(path, 0700) == 0) {
        madeByTheRival = path;
    }
    return real(path, mode);
}

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    static auto* const real = next<int(int, const sockaddr*, socklen_t)>("bind");
    const auto* unix = reinterpret_cast<const sockaddr_un*>(address);
    if (address->sa_family == AF_UNIX && unix->sun_path[0] == '/' && !stopped.exchange(true)) {
        const std::string folder = folderOf(unix->sun_path);
        rmdir(folder.c_str());
        if (!madeByTheRival.empty()) rmdir(madeByTheRival.c_str());
    }
    return real(fd, address, length);
}

extern "C" int listen(int fd, int backlog) {
    static auto* const real = next<int(int, int)>("listen");
    const std::string path = boundPath(fd);
    if (!path.empty() && !started.exchange(true)) {
        const std::string folder = folderOf(path);
        if (DIR* entries = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(entries)) {
                const std::string name = entry->d_name;
                const std::string there = folder + "/" + name;
                struct stat status {};
                if (name[0] != '.' && name.size() > 5 &&
                    name.compare(name.size() - 5, 5, ".sock") == 0 &&
                    lstat(there.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
                    refuses(there)) {
                    unlink(there.c_str());
                }
            }
            closedir(entries);
        }
    }
    return real(fd, backlog);
}
