// Where the debug channel's listeners are, as both of its sides must see it. Each listener
// binds a sequenced-packet socket of its own, named for its pid, in a folder: the user's,
// in the effective user's runtime directory, which only that user and root can reach, and
// the system's, /run/daridav, which only root can bind in and every user can reach. A host
// connects to every listener in both folders and sends each text to each of them.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>

namespace daridav::channel {

// A connection-oriented socket, so that a burst is bounded by bytes, not by a count of
// packets, and each packet is one text, boundaries kept.
inline constexpr int kDebugChannelSocketType = SOCK_SEQPACKET;

enum class ChannelScope { kUser, kSystem };

// The system's folder; root's listener makes it.
inline constexpr char kSystemChannelFolder[] = "/run/daridav";

struct ChannelFolder {
    char path[sizeof(sockaddr_un::sun_path)];
    bool known;  // false when no folder path fits a socket address
};

// The user's folder is "daridav-debug" in $XDG_RUNTIME_DIR, where that names a directory of
// the effective user's that nobody else may enter, else in /run/user/EUID; the effective
// user's, so that a setuid program speaks as the user it runs as. Usable in a signal
// handler: no allocation, no lock.
ChannelFolder channelFolder(ChannelScope scope) noexcept;

// The runtime directory that holds the user's folder.
ChannelFolder userRuntimeDirectory() noexcept;

// Whether a host may send into a channel's folder and a listener bind in it: a folder of
// root's for the system's, of the effective user's for the user's, that nobody else may
// write in (nor, the user's, enter). Anybody else who may write there could put a socket
// of their own, and hear what was meant for the folder's listeners.
bool isTrustedChannelFolder(const struct stat& folder, ChannelScope scope) noexcept;

// Whether a socket in such a folder is a listener of the folder's owner's.
bool isTrustedListenerSocket(const struct stat& socket, const struct stat& folder) noexcept;

struct DebugChannelAddress {
    sockaddr_un address;
    socklen_t length;
};

// The address of the socket named name in folder; false when it does not fit.
bool listenerAddress(const ChannelFolder& folder, const char* name,
                     DebugChannelAddress& address) noexcept;

// The name a listener's socket has in its folder: its pid, and which of the process's
// listeners it is; and whether a name is one.
void listenerSocketName(pid_t listener, unsigned serial, char (&name)[32]) noexcept;
bool isListenerSocketName(const char* name) noexcept;

}  // namespace daridav::channel
