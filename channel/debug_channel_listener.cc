#include "debug_channel_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "debug_channel_address.h"
#include "program_name.h"

namespace daridav::channel {
namespace {

// A nap short enough that what a fast sender sends meanwhile fits the smallest socket buffer
// that Linux gives by default (net.core.wmem_max, 208 KiB).
constexpr std::chrono::microseconds kNap{250};
constexpr std::chrono::milliseconds kFlowingSpell{200};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// What answers at the channel's path now.
enum class Occupant { kNobody, kListener, kOtherKind };

Occupant occupantOf(const DebugChannelAddress& channel) {
    // Without blocking: a listener that takes no connections, its queue full, would keep a
    // blocking connect waiting for room there.
    const int probe = ::socket(AF_UNIX, kDebugChannelSocketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return Occupant::kListener;  // cannot tell: touch nothing
    const int connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&channel.address), channel.length);
    const int why = errno;
    ::close(probe);
    if (connected == 0 || why == EAGAIN) return Occupant::kListener;  // EAGAIN: its queue is full
    if (why == EPROTOTYPE) return Occupant::kOtherKind;  // alive, but another kind of socket
    return why == ECONNREFUSED ? Occupant::kNobody : Occupant::kOtherKind;
}

bool isReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

// Where one call takes its packets; made once, since a burst makes many such calls.
struct DebugChannelListener::Batch {
    // A listener that reads one packet per call falls behind a host that sends in a burst.
    static constexpr size_t kPackets = 64;
    char packets[kPackets][kDebugChannelLongestPacket + 1];
    alignas(cmsghdr) char controls[kPackets][CMSG_SPACE(sizeof(ucred))];
    iovec vectors[kPackets];
    std::vector<mmsghdr> messages = std::vector<mmsghdr>(kPackets);
};

DebugChannelListener::DebugChannelListener() : batch_(std::make_unique<Batch>()) {
    const DebugChannelAddress channel = debugChannelAddress();
    path_ = channel.address.sun_path;
    runtimeDirectory_ = path_.substr(0, path_.rfind('/'));
    if (!haveRuntimeDirectory() || !bindTo(channel)) return;
    askForCredentials();
    ::fcntl(listening_, F_SETFL, O_NONBLOCK);
    ::listen(listening_, SOMAXCONN);
}

bool DebugChannelListener::haveRuntimeDirectory() {
    struct stat status {};
    if (::stat(runtimeDirectory_.c_str(), &status) == 0) return true;
    if (::geteuid() != 0) {
        failure_ = runtimeDirectory_ +
                   " does not exist. It is your runtime directory, which systemd-logind "
                   "makes when you log in; in a session without it, ask for one (for "
                   "instance with loginctl enable-linger) or run as the user that has one";
        return false;
    }
    // Root on a machine without a login manager, as in containers and CI.
    ::mkdir("/run/user", 0755);
    if (::mkdir(runtimeDirectory_.c_str(), 0700) != 0) {
        failure_ = systemError("cannot make " + runtimeDirectory_);
        return false;
    }
    madeRuntimeDirectory_ = true;
    return true;
}

bool DebugChannelListener::bindTo(const DebugChannelAddress& channel) {
    listening_ = ::socket(AF_UNIX, kDebugChannelSocketType | SOCK_CLOEXEC, 0);
    if (listening_ < 0) {
        failure_ = systemError("cannot make a socket");
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (::bind(listening_, reinterpret_cast<const sockaddr*>(&channel.address),
                   channel.length) == 0) {
            break;
        }
        if (errno == EADDRINUSE && attempt == 0 && replaceStaleSocket(channel)) continue;
        if (failure_.empty()) failure_ = systemError("cannot listen on " + path_);
        ::close(listening_);
        listening_ = -1;
        return false;
    }
    struct stat bound {};
    ::lstat(path_.c_str(), &bound);
    boundDevice_ = bound.st_dev;
    boundInode_ = bound.st_ino;
    return true;
}

bool DebugChannelListener::replaceStaleSocket(const DebugChannelAddress& channel) {
    struct stat there {};
    if (::lstat(path_.c_str(), &there) != 0 || !S_ISSOCK(there.st_mode)) {
        failure_ = path_ + " is in the way and is not a socket; it was left alone";
        return false;
    }
    switch (occupantOf(channel)) {
        case Occupant::kListener:
            failure_ = "another listener is already running on " + path_;
            return false;
        case Occupant::kOtherKind:
            failure_ = "a socket of another kind answers on " + path_ +
                       " (an older daridav-debugview?); it was left alone";
            return false;
        case Occupant::kNobody:
            // Left behind by a listener that died.
            if (::unlink(path_.c_str()) == 0) return true;
            failure_ = systemError("cannot remove the stale socket " + path_);
            return false;
    }
    return false;
}

// Accepted connections inherit it: every packet then carries its sender's credentials.
void DebugChannelListener::askForCredentials() {
    const int on = 1;
    if (::setsockopt(listening_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        credentialsFailure_ = systemError("cannot ask for the senders' credentials");
    }
}

DebugChannelListener::~DebugChannelListener() {
    for (const Connection& connection : connections_) ::close(connection.fd);
    if (listening_ >= 0) {
        // Only the socket this listener made is removed, never one that replaced it.
        struct stat current {};
        if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == boundDevice_ &&
            current.st_ino == boundInode_) {
            ::unlink(path_.c_str());
        }
        ::close(listening_);
    }
    if (madeRuntimeDirectory_) ::rmdir(runtimeDirectory_.c_str());
}

bool DebugChannelListener::takeTexts(size_t connection) {
    Batch& batch = *batch_;
    for (size_t i = 0; i < Batch::kPackets; ++i) {
        batch.vectors[i] = {batch.packets[i], sizeof batch.packets[i]};
        batch.messages[i] = {};
        batch.messages[i].msg_hdr.msg_iov = &batch.vectors[i];
        batch.messages[i].msg_hdr.msg_iovlen = 1;
        batch.messages[i].msg_hdr.msg_control = batch.controls[i];
        batch.messages[i].msg_hdr.msg_controllen = sizeof batch.controls[i];
    }
    std::vector<mmsghdr>& messages = batch.messages;
    const Connection& from = connections_[connection];
    const int count = ::recvmmsg(from.fd, messages.data(), Batch::kPackets,
                                 MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (count <= 0 || messages[0].msg_len == 0) {
        // The sender has gone (a read of nothing is the end of a connection), and with it
        // the name it had: its texts already carry it.
        ::close(from.fd);
        connections_.erase(connections_.begin() + static_cast<long>(connection));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        msghdr& message = messages[static_cast<size_t>(i)].msg_hdr;
        const size_t length = messages[static_cast<size_t>(i)].msg_len;
        if (length == 0) break;  // the end of the connection follows; read it next time
        const char* packet = batch.packets[i];
        ReceivedText received;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                received.sender = credentials.pid;
            }
        }
        if (received.sender == from.peer) received.program = from.program;
        received.cut = (message.msg_flags & MSG_TRUNC) != 0 || length > kDebugChannelLongestPacket;
        // A packet without the mark is from no sender of ours; shown whole all the same.
        const size_t start = packet[0] == kDebugChannelTextMark ? 1 : 0;
        const size_t kept = std::min(length, kDebugChannelLongestPacket);
        received.text.assign(packet + start, kept - start);
        pending_.push_back(std::move(received));
    }
    return true;
}

DebugChannelListener::Wait DebugChannelListener::receive(ReceivedText& received,
                                                         int timeoutMilliseconds, int watched) {
    if (!isListening()) return Wait::kFailed;
    std::chrono::microseconds napped{0};
    for (;;) {
        // Between batches, however busy its senders keep it, the listener takes in new
        // senders and heeds the watched descriptor: a sender that floods the channel would
        // otherwise lock out every later one, and the listener's own stop.
        if (pending_.empty()) {
            if (watched >= 0 && isReadable(watched)) return Wait::kWatched;
            acceptConnections();
        }
        // Texts already queued are taken before anything waits, from each sender in turn.
        for (size_t looked = 0; pending_.empty() && looked < connections_.size();) {
            const size_t connection = (nextConnection_ + looked) % connections_.size();
            const size_t before = connections_.size();
            if (takeTexts(connection)) {
                nextConnection_ = connection + 1;
            } else if (connections_.size() == before) {
                ++looked;  // else that one ended
            }
        }
        if (!pending_.empty()) {
            received = std::move(pending_.front());
            pending_.pop_front();
            lastText_ = std::chrono::steady_clock::now();
            return Wait::kText;
        }
        // While texts flow, the listener naps between looks instead of waiting in poll: a
        // sender then finds nobody waiting on its connection to wake, which would cost it
        // more than its send. After a quiet spell it waits in poll again, costing nothing
        // while idle.
        const bool flowing = timeoutMilliseconds != 0 &&
                             std::chrono::steady_clock::now() - lastText_ < kFlowingSpell;
        if (flowing) std::this_thread::sleep_for(kNap);
        std::vector<pollfd> ready = {{listening_, POLLIN, 0}, {watched, POLLIN, 0}};
        for (const Connection& connection : connections_) {
            ready.push_back({connection.fd, POLLIN, 0});
        }
        const int count = ::poll(ready.data(), ready.size(), flowing ? 0 : timeoutMilliseconds);
        if (count < 0 && errno != EINTR) return Wait::kFailed;
        if (count == 0) {
            if (!flowing) return Wait::kTimeout;
            napped += kNap;
            if (timeoutMilliseconds > 0 &&
                napped >= std::chrono::milliseconds(timeoutMilliseconds)) {
                return Wait::kTimeout;
            }
        }
        if (watched >= 0 && (ready[1].revents & POLLIN) != 0) return Wait::kWatched;
        if ((ready[0].revents & POLLIN) != 0) acceptConnections();
    }
}

void DebugChannelListener::acceptConnections() {
    int accepted;
    while ((accepted = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        Connection connection{accepted, -1, {}};
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
            connection.peer = peer.pid;
            connection.program = programNameOf(peer.pid);
        }
        connections_.push_back(std::move(connection));
    }
}

}  // namespace daridav::channel
