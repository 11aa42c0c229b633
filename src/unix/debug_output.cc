// The debugger output channel: each text goes as one packet to every listener, on a
// connection of its own, sent without blocking, so that a missing, slow or stuck listener
// never holds the host up; while a listener's queue is full, texts are held for it and go
// packed together later. Listeners are looked for in the user's and the system's folders
// now and then, never on every message.
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "bounded_wait.h"
#include "bounds.h"
#include "debug_channel_address.h"
#include "debug_channel_packet.h"
#include "platform.h"
#include "unix/descriptor.h"
#include "unix/held_texts.h"
#include "unix/shared_descriptor.h"

namespace daridav::platform {
namespace {

// Between looks for listeners, a message costs no system call with nobody listening.
constexpr int64_t kLookNanoseconds =
    std::chrono::duration_cast<std::chrono::nanoseconds>(bounds::kListenerLook).count();
constexpr std::chrono::milliseconds kLookWait = bounds::kListenerLookWait;
constexpr int64_t kReportWaitNanoseconds =
    std::chrono::duration_cast<std::chrono::nanoseconds>(bounds::kDropReportWait).count();
constexpr std::chrono::milliseconds kSendsEnd = bounds::kSendsEnd;

int64_t monotonicNanoseconds() {
    timespec now;
    // The coarse clock is read from the vDSO, without a system call.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Texts on their way to a busy listener are bounded by the sending socket's buffer: as much
// as the system allows, up to this, so that a burst is absorbed while the listener catches up.
constexpr int kBurstBufferBytes = 4 << 20;
// Of that, the room kept for the last report of drops: more than the few texts that threads
// sending at the same moment may put into the queue past its limit, at a few kB each.
constexpr int kReportRoomBytes = 64 << 10;

int newChannelSocket() {
    const int socket = libraryDescriptor(
        ::socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket >= 0) {
        // The system caps it at its limit (net.core.wmem_max); a refusal keeps the default.
        (void)::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kBurstBufferBytes,
                           sizeof kBurstBufferBytes);
        // The kernel then puts our credentials on every packet, also on those queued before
        // the listener asked for them (a listener that a service manager starts on demand).
        const int on = 1;
        (void)::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    }
    return socket;
}

// The name the process has in the kernel, as ps shows it, for the listener to show.
size_t readProgramName(char (&name)[channel::kLongestProgramName + 1]) {
    const OwnedDescriptor comm(libraryDescriptor(::open("/proc/self/comm", O_RDONLY | O_CLOEXEC)));
    if (comm.get() < 0) {
        return 0;
    }
    const ssize_t length = ::read(comm.get(), name, sizeof name);
    if (length <= 0) {
        return 0;
    }
    size_t kept = static_cast<size_t>(length);
    if (name[kept - 1] == '\n') --kept;
    return kept;
}

// Connected to a listener and named to it in a hello; holds nothing when that failed.
OwnedDescriptor connectedTo(const channel::DebugChannelAddress& listener) {
    OwnedDescriptor socket(newChannelSocket());
    if (socket.get() < 0) {
        return {};
    }
    char hello[1 + channel::kLongestProgramName + 1];
    hello[0] = channel::kHelloMark;
    char name[channel::kLongestProgramName + 1];
    const size_t nameLength = readProgramName(name);
    std::memcpy(hello + 1, name, nameLength);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&listener.address),
                  listener.length) != 0 ||
        ::send(socket.get(), hello, 1 + nameLength, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        return {};
    }
    return socket;
}

// A user's listeners and root's, a few of each.
constexpr int kMostConnections = 16;

// One listener's connection. Only the look for listeners, which one thread at a time makes,
// changes a connection's socket, and only while it is not live; a send only marks a
// connection ended or taken.
struct ListenerConnection {
    enum : int { kUnused, kLive, kEnded, kTakenByHost };
    std::atomic<int> state{kUnused};
    // Our socket: connected while live, and after an end kept to be reused.
    SharedDescriptor socket;
    // The listener's socket in its folder.
    std::atomic<ino_t> listenerInode{0};
    channel::ChannelScope scope = channel::ChannelScope::kUser;
    // Texts that found this listener's queue full, and no room among those held, since the
    // last packet that got through.
    std::atomic<uint32_t> dropped{0};
    // What the kernel lets our socket queue for texts, as it said at the connect.
    std::atomic<int> sendBufferBytes{0};
    // The send buffers asked for, for texts and for the report of drops: the texts leave
    // room beside them for that last report, which a listener that is stopped while the
    // host ends would otherwise never get.
    std::atomic<int> textsBufferAsked{0};
    std::atomic<int> reportBufferAsked{0};
};

// The texts held for each connection: all zero until used, and kept apart from the
// connections, whose other fields start otherwise, so that they take no room in the
// library's file.
HeldTexts heldTexts[kMostConnections];

// The sends under way on this thread, and its uses of each connection's socket: at a fork,
// the child's only thread may be inside one, under a signal handler that forked.
// Initial-exec, as the library's other per-thread state.
struct SendsOnThisThread {
    int sends;
    unsigned short socketUses[kMostConnections];
};
thread_local SendsOnThisThread onThisThread __attribute__((tls_model("initial-exec"))) = {};

// A send's use of one connection's socket, counted on this thread first: a fork in between
// then leaves the child a use too many, which only keeps that socket open for good, never
// one too few, which would close it under this send.
class CountedOnThisThread {
  protected:
    explicit CountedOnThisThread(int connection) noexcept : connection_(connection) {
        ++onThisThread.socketUses[connection_];
    }
    ~CountedOnThisThread() { --onThisThread.socketUses[connection_]; }
    CountedOnThisThread(const CountedOnThisThread&) = delete;
    CountedOnThisThread& operator=(const CountedOnThisThread&) = delete;

  private:
    const int connection_;
};

class UsingTheSocket : private CountedOnThisThread, public SharedDescriptor::Use {
  public:
    UsingTheSocket(ListenerConnection& connection, int index) noexcept
        : CountedOnThisThread(index), SharedDescriptor::Use(connection.socket) {}
};

class DebugChannelSender {
  public:
    constexpr DebugChannelSender() = default;

    DebugChannelSender(const DebugChannelSender&) = delete;
    DebugChannelSender& operator=(const DebugChannelSender&) = delete;

    void send(const char* text, const channel::LoggedTime& loggedAt) noexcept {
        const int64_t now = monotonicNanoseconds();
        // With nobody listening, a text costs only this until the next look: no count of
        // users, which every logging thread would otherwise pull from the others' caches.
        if (now < lookAt_.load(std::memory_order_acquire) &&
            !anyLive_.load(std::memory_order_relaxed)) {
            return;
        }
        const SendingOnThisThread sending;
        if (now >= lookAt_.load(std::memory_order_relaxed)) {
            lookForListeners(now);
        }
        char header[channel::kTextHeaderSize];
        iovec packet[2] = {{header, sizeof header}, {const_cast<char*>(text), std::strlen(text)}};
        uint32_t reached = 0;
        if (!sendToEach(loggedAt, header, packet, reached)) {
            // The host closed one of our numbers, or took it for something that is not a
            // socket: a new connection to that listener takes this text.
            lookForListeners(now);
            (void)sendToEach(loggedAt, header, packet, reached);
        }
    }

    // Sends each listener the texts held for it, and tells each that missed texts how
    // many, in a packet of its own. The host is closing its log or exiting: this once, a
    // full queue is waited on, a bounded time for all listeners together, so that a burst's
    // last texts and drops get there too. Held texts that cannot go in time are dropped and
    // counted.
    void reportDrops(const channel::LoggedTime& now) noexcept {
        const SendingOnThisThread sending;
        const int64_t giveUpAt = monotonicNanoseconds() + kReportWaitNanoseconds;
        for (int i = 0; i < kMostConnections; ++i) {
            ListenerConnection& connection = connections_[i];
            if (connection.state.load(std::memory_order_acquire) != ListenerConnection::kLive) {
                continue;
            }
            const UsingTheSocket socket(connection, i);
            HeldTexts& held = heldFor(connection);
            // Another thread's send gives it back within microseconds; a send that this
            // thread's signal handler interrupted never does, and is waited for in vain.
            const auto left = std::chrono::nanoseconds(giveUpAt - monotonicNanoseconds());
            if (held.holdsAny() && waitUntil([&] { return held.take(); }, left)) {
                if (held.holdsAny()) {
                    iovec packed[1] = {{const_cast<char*>(held.packet()), held.size()}};
                    Sent sent = sendPacket(connection, socket, packed, 1);
                    if (sent == Sent::kFull) {
                        sent = sendWaitingForRoom(connection, socket, packed, 1, giveUpAt);
                    }
                    if (sent != Sent::kThrough) {
                        connection.dropped.fetch_add(held.count(), std::memory_order_relaxed);
                    }
                    held.clear();
                }
                held.giveBack();
            }
            if (connection.dropped.load() == 0) continue;
            char header[channel::kTextHeaderSize];
            iovec report[1] = {{header, sizeof header}};
            const uint32_t dropped = connection.dropped.exchange(0, std::memory_order_relaxed);
            channel::writeTextHeader(header, channel::kDroppedMark, dropped, now);
            const Sent sent = sendReport(connection, socket, report, giveUpAt);
            if (sent != Sent::kThrough) {
                connection.dropped.fetch_add(dropped, std::memory_order_relaxed);
            }
        }
    }

    // In the child of a fork, whose only thread is the one that forked: what the parent
    // held, and the drops it counted, are the parent's to send and tell of; the sends and
    // the look that other threads had under way will never end here.
    void forgetTheParentsSends() noexcept {
        const bool sendingHere = onThisThread.sends != 0;
        for (int i = 0; i < kMostConnections; ++i) {
            ListenerConnection& connection = connections_[i];
            connection.dropped.store(0, std::memory_order_relaxed);
            // Under a handler that interrupted a send here, that send may hold them still.
            if (!sendingHere) heldFor(connection).forget();
            connection.socket.forgetUsesBut(onThisThread.socketUses[i]);
        }
        if (looking_.load() && !::pthread_equal(looker_.load(), ::pthread_self())) {
            looking_.store(false);
        }
    }

    void close() noexcept {
        if (closing_.exchange(true)) {
            return;
        }
        if (!waitUntil([this] { return !looking_.load(); }, kSendsEnd)) {
            closing_.store(false);
            return;
        }
        int states[kMostConnections];
        for (int i = 0; i < kMostConnections; ++i) {
            states[i] = connections_[i].state.exchange(ListenerConnection::kUnused);
        }
        // A send takes microseconds. One that has not finished after the wait, for all the
        // sockets together, belongs to a thread that exit() left running: its socket then
        // stays for the process's end.
        TimeWhileRunning waited(kBoundedWaitNap);
        for (int i = 0; i < kMostConnections; ++i) {
            SharedDescriptor& socket = connections_[i].socket;
            if (states[i] == ListenerConnection::kTakenByHost) {
                socket.letGo();
            } else {
                socket.retire(std::max<std::chrono::nanoseconds>(kSendsEnd - waited.look(), {}));
            }
        }
        lookAt_.store(0, std::memory_order_relaxed);
        closing_.store(false);
    }

  private:
    // A send under way on this thread, which may hold the texts held for a connection.
    class SendingOnThisThread {
      public:
        SendingOnThisThread() noexcept { ++onThisThread.sends; }
        ~SendingOnThisThread() { --onThisThread.sends; }
        SendingOnThisThread(const SendingOnThisThread&) = delete;
        SendingOnThisThread& operator=(const SendingOnThisThread&) = delete;
    };

    // kFull: a listener that is busy or stopped, whose queue has no room.
    enum class Sent { kThrough, kFull, kHeld, kDropped, kEnded, kTakenByHost };

    // One packet, without waiting, unless wait is 0.
    Sent sendPacket(ListenerConnection& connection, const UsingTheSocket& socket, iovec* packet,
                    size_t parts, int wait = MSG_DONTWAIT) noexcept {
        msghdr message{};
        message.msg_iov = packet;
        message.msg_iovlen = parts;
        const int fd = socket.get();
        int live = ListenerConnection::kLive;
        // A number the host closed and gave to a socket of its own would take our text
        // without a word: looked at before every send, at the cost of an fstat while
        // someone listens.
        if (!socket.stillOurs()) {
            connection.state.compare_exchange_strong(live, ListenerConnection::kTakenByHost);
            return Sent::kTakenByHost;
        }
        if (::sendmsg(fd, &message, wait | MSG_NOSIGNAL) >= 0) {
            return Sent::kThrough;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Sent::kFull;
        }
        if (errno == EBADF || errno == ENOTSOCK) {
            connection.state.compare_exchange_strong(live, ListenerConnection::kTakenByHost);
            return Sent::kTakenByHost;
        }
        // The listener has gone; a new one is found at the next look.
        connection.state.compare_exchange_strong(live, ListenerConnection::kEnded);
        return Sent::kEnded;
    }

    // One packet as a blocking send with a timeout up to the deadline: the kernel wakes it
    // as soon as the queue has room for it (poll would wait until three quarters of the
    // queue were read). Every other send says MSG_DONTWAIT, so the socket's own
    // non-blocking flag is given up for this moment only. kFull at the deadline.
    Sent sendWaitingForRoom(ListenerConnection& connection, const UsingTheSocket& socket,
                            iovec* packet, size_t parts, int64_t giveUpAt) noexcept {
        const int64_t left = giveUpAt - monotonicNanoseconds();
        const int fd = socket.get();
        const int flags = ::fcntl(fd, F_GETFL);
        if (left <= 0 || flags < 0) return Sent::kFull;
        const timeval timeout{static_cast<time_t>(left / 1'000'000'000),
                              static_cast<suseconds_t>(left % 1'000'000'000 / 1000)};
        // A refusal leaves the send non-blocking: the packet is then only tried once more.
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        const Sent sent = sendPacket(connection, socket, packet, parts, 0);
        (void)::fcntl(fd, F_SETFL, flags);
        return sent;
    }

    // One text to one listener: at once while its queue has room and nothing is held for
    // it; else held for it, after what is held already; else dropped and counted, which the
    // next packet that gets through says. No call ever waits for a listener.
    Sent sendText(ListenerConnection& connection, const UsingTheSocket& socket,
                  const channel::LoggedTime& loggedAt, char* header, iovec* packet) noexcept {
        HeldTexts& held = heldFor(connection);
        if (held.holdsAny()) {
            // Never ahead of those held: a thread's texts keep their order.
            if (!held.take()) return dropText(connection, 0);
            Sent sent = Sent::kThrough;
            // Until the listener has caught up with half its queue, texts go on being held,
            // and the packet goes when no more fit: sent one to a packet, or a few, they
            // would each take a packet's share of the queue again.
            if (held.holdsAny()) {
                const bool caughtUp = hasCaughtUp(connection, socket);
                sent = Sent::kFull;
                if (caughtUp || !held.fits(packet[1].iov_len)) {
                    iovec packed[1] = {{const_cast<char*>(held.packet()), held.size()}};
                    sent = sendPacket(connection, socket, packed, 1);
                    if (sent == Sent::kThrough) held.clear();
                }
                if (sent == Sent::kThrough && !caughtUp) sent = Sent::kFull;
            }
            if (sent == Sent::kFull) sent = holdText(connection, loggedAt, header, packet);
            held.giveBack();
            if (sent != Sent::kThrough) return sent;
        }
        const uint32_t dropped = connection.dropped.exchange(0, std::memory_order_relaxed);
        channel::writeTextHeader(header, channel::kTextMark, dropped, loggedAt);
        const Sent sent = sendPacket(connection, socket, packet, 2);
        if (sent == Sent::kFull) {
            if (!held.take()) return dropText(connection, dropped);
            const bool kept =
                held.keep(header, static_cast<const char*>(packet[1].iov_base), packet[1].iov_len);
            held.giveBack();
            return kept ? Sent::kHeld : dropText(connection, dropped);
        }
        if (sent == Sent::kTakenByHost) {
            connection.dropped.fetch_add(dropped, std::memory_order_relaxed);
        }
        return sent;
    }

    // With the held texts taken, their packet found no room: this text joins them.
    Sent holdText(ListenerConnection& connection, const channel::LoggedTime& loggedAt, char* header,
                  iovec* packet) noexcept {
        const uint32_t dropped = connection.dropped.exchange(0, std::memory_order_relaxed);
        channel::writeTextHeader(header, channel::kTextMark, dropped, loggedAt);
        if (heldFor(connection)
                .keep(header, static_cast<const char*>(packet[1].iov_base), packet[1].iov_len)) {
            return Sent::kHeld;
        }
        return dropText(connection, dropped);
    }

    HeldTexts& heldFor(const ListenerConnection& connection) noexcept {
        return heldTexts[&connection - connections_];
    }

    // Whether the listener has taken in half of what its queue may hold, or more.
    static bool hasCaughtUp(const ListenerConnection& connection,
                            const UsingTheSocket& socket) noexcept {
        int queued = 0;
        if (::ioctl(socket.get(), SIOCOUTQ, &queued) != 0) {
            return true;  // cannot tell: the send says
        }
        return queued < connection.sendBufferBytes.load(std::memory_order_relaxed) / 2;
    }

    static bool hasHungUp(int fd) noexcept {
        pollfd ended{fd, 0, 0};
        return ::poll(&ended, 1, 0) > 0 && (ended.revents & (POLLHUP | POLLERR)) != 0;
    }

    // This text is lost, and so, till now, is the count of those lost before it.
    static Sent dropText(ListenerConnection& connection, uint32_t dropped) noexcept {
        connection.dropped.fetch_add(dropped + 1, std::memory_order_relaxed);
        return Sent::kDropped;
    }

    // Sends to each live connection not yet in reached, and adds those it reached, held the
    // text for, or dropped it for. False when the host had taken one of our numbers.
    bool sendToEach(const channel::LoggedTime& loggedAt, char* header, iovec* packet,
                    uint32_t& reached) noexcept {
        bool noneTaken = true;
        for (int i = 0; i < kMostConnections; ++i) {
            ListenerConnection& connection = connections_[i];
            if ((reached & (1u << i)) != 0 ||
                connection.state.load(std::memory_order_acquire) != ListenerConnection::kLive) {
                continue;
            }
            const UsingTheSocket socket(connection, i);
            const Sent sent = sendText(connection, socket, loggedAt, header, packet);
            if (sent != Sent::kEnded && sent != Sent::kTakenByHost) reached |= 1u << i;
            if (sent == Sent::kTakenByHost) noneTaken = false;
        }
        return noneTaken;
    }

    void lookForListeners(int64_t now) noexcept {
        if (looking_.exchange(true)) {
            waitForTheLook();
            return;
        }
        looker_.store(::pthread_self());
        if (closing_.load()) {
            looking_.store(false);
            return;
        }
        // Only this look changes the sockets, and close() waits until it has ended: it needs
        // no use of them.
        for (ListenerConnection& connection : connections_) {
            if (connection.state.load() != ListenerConnection::kLive) continue;
            if (!connection.socket.stillOurs()) {
                connection.state.store(ListenerConnection::kTakenByHost);
            } else if (hasHungUp(connection.socket.number())) {
                // A listener that went: its number is then at hand for the next one found,
                // in this look too, rather than a new one beside it.
                int live = ListenerConnection::kLive;
                connection.state.compare_exchange_strong(live, ListenerConnection::kEnded);
            }
        }
        lookIn(channel::ChannelScope::kUser);
        lookIn(channel::ChannelScope::kSystem);
        bool anyLive = false;
        for (const ListenerConnection& connection : connections_) {
            anyLive = anyLive || connection.state.load() == ListenerConnection::kLive;
        }
        anyLive_.store(anyLive, std::memory_order_relaxed);
        // Only now: a send on another thread meanwhile waits for this look, and then sends
        // on the connections it made; one that sees this next look's time sees anyLive_ too.
        lookAt_.store(now + kLookNanoseconds, std::memory_order_release);
        looking_.store(false);
    }

    // The look of another thread ends within microseconds: its connections then take this
    // text too. A signal handler that interrupted the look on its own thread goes on without.
    void waitForTheLook() const noexcept {
        if (::pthread_equal(looker_.load(), ::pthread_self())) {
            return;
        }
        (void)waitUntil([this] { return !looking_.load(); }, kLookWait);
    }

    void lookIn(channel::ChannelScope scope) noexcept {
        const channel::ChannelFolder folder = channel::channelFolder(scope);
        if (!folder.known) {
            return;
        }
        const OwnedDescriptor directory(libraryDescriptor(
            ::open(folder.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)));
        if (directory.get() < 0) {
            return;  // no listener ever ran here, or we may not look
        }
        struct stat folderStatus {};
        if (::fstat(directory.get(), &folderStatus) != 0 ||
            !channel::isTrustedChannelFolder(folderStatus, scope)) {
            return;  // somebody else's, or open to others: no text of ours goes there
        }
        // getdents64 rather than readdir: no allocation, so that a handler's echo may look.
        alignas(8) char entries[4096];
        long length;
        while ((length = ::syscall(SYS_getdents64, directory.get(), entries, sizeof entries)) > 0) {
            for (long at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                struct stat socketStatus {};
                if (channel::isListenerSocketName(entry->d_name) &&
                    !isConnectedTo(scope, entry->d_ino) &&
                    ::fstatat(directory.get(), entry->d_name, &socketStatus, AT_SYMLINK_NOFOLLOW) ==
                        0 &&
                    channel::isTrustedListenerSocket(socketStatus, folderStatus)) {
                    connect(folder, scope, entry->d_name, entry->d_ino);
                }
            }
        }
    }

    bool isConnectedTo(channel::ChannelScope scope, ino_t listener) const noexcept {
        for (const ListenerConnection& connection : connections_) {
            if (connection.state.load() == ListenerConnection::kLive && connection.scope == scope &&
                connection.listenerInode.load() == listener) {
                return true;
            }
        }
        return false;
    }

    void connect(const channel::ChannelFolder& folder, channel::ChannelScope scope,
                 const char* name, ino_t listener) noexcept {
        ListenerConnection* free = nullptr;
        for (ListenerConnection& connection : connections_) {
            // Texts still held for a listener that went are dropped with it. A send that
            // took them before it went leaves that connection for another time.
            HeldTexts& held = heldFor(connection);
            if (connection.state.load() != ListenerConnection::kLive && held.take()) {
                held.clear();
                held.giveBack();
                free = &connection;
                break;
            }
        }
        channel::DebugChannelAddress address;
        if (free == nullptr || !channel::listenerAddress(folder, name, address)) {
            return;
        }
        OwnedDescriptor fresh = connectedTo(address);
        if (fresh.get() < 0) {
            return;  // a listener that died without removing its socket, or no descriptor
        }
        SharedDescriptor& socket = free->socket;
        if (free->state.load() == ListenerConnection::kEnded && socket.stillOurs()) {
            // The ended connection's number takes the new one in one step: a send on another
            // thread that still holds it meets the old connection or the new one.
            if (!socket.replaceInPlace(std::move(fresh))) {
                return;
            }
        } else {
            // A number the host took is let go, never closed; none was ours otherwise.
            socket.letGo();
            (void)socket.swapIn(std::move(fresh), {});
        }
        free->listenerInode.store(listener);
        free->scope = scope;
        free->dropped.store(0);
        keepRoomForTheReport(*free, socket.number());
        free->state.store(ListenerConnection::kLive, std::memory_order_release);
    }

    // The kernel grants what it was asked for up to its limit and counts it twice over; the
    // texts are then given that less the report's room, which the report alone uses.
    static void keepRoomForTheReport(ListenerConnection& connection, int fd) noexcept {
        int granted = 0;
        socklen_t length = sizeof granted;
        (void)::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &length);  // 0 where refused
        const int reportBuffer = granted / 2;
        const int textsBuffer = reportBuffer - std::min(kReportRoomBytes, reportBuffer / 8);
        // A refusal leaves the texts the whole buffer, as before there was a report's room.
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &textsBuffer, sizeof textsBuffer);
        int forTexts = 0;
        length = sizeof forTexts;
        (void)::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &forTexts, &length);
        connection.sendBufferBytes.store(forTexts);
        connection.textsBufferAsked.store(textsBuffer);
        connection.reportBufferAsked.store(reportBuffer);
    }

    // The report of drops, sent with the room the texts leave it, which is given back to
    // what the texts may use at once: a later burst's report needs it again.
    Sent sendReport(ListenerConnection& connection, const UsingTheSocket& socket, iovec* report,
                    int64_t giveUpAt) noexcept {
        const int fd = socket.get();
        const int reportBuffer = connection.reportBufferAsked.load();
        const int textsBuffer = connection.textsBufferAsked.load();
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &reportBuffer, sizeof reportBuffer);
        Sent sent = sendPacket(connection, socket, report, 1);
        if (sent == Sent::kFull) sent = sendWaitingForRoom(connection, socket, report, 1, giveUpAt);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &textsBuffer, sizeof textsBuffer);
        return sent;
    }

    ListenerConnection connections_[kMostConnections];
    std::atomic<int64_t> lookAt_{0};
    // Whether the last look left a connection live; one that ended since keeps it true
    // until the next look.
    std::atomic<bool> anyLive_{false};
    std::atomic<bool> looking_{false};
    std::atomic<pthread_t> looker_{};  // the thread that looks, while one does
    std::atomic<bool> closing_{false};
};

// Constant-initialised and never destroyed: no first use to guard, which a signal handler
// could interrupt, and threads that the host leaves running may still echo while exit()
// runs the static destructors.
DebugChannelSender sender;

}  // namespace

void outputDebugString(const char* text, const channel::LoggedTime& loggedAt) noexcept {
    sender.send(text, loggedAt);
}

void forgetTheParentsEchoes() noexcept {
    sender.forgetTheParentsSends();
}

void reportDroppedEchoes() noexcept {
    sender.reportDrops(wallClockNow());
}

void closeDebugChannel() noexcept {
    sender.reportDrops(wallClockNow());
    sender.close();
}

}  // namespace daridav::platform
