#include "debug_channel_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "debug_channel_address.h"

namespace daridav::channel {
namespace {

// A nap short enough that what a fast sender sends meanwhile fits the smallest socket buffer
// that Linux gives by default (net.core.wmem_max, 208 KiB).
constexpr std::chrono::microseconds kNap{250};
// How long the listener waits before it accepts again after it ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Whether a listener answers on the socket at this address. Without blocking: a listener
// that takes no connections, its queue full, would keep a blocking connect waiting.
bool answers(const DebugChannelAddress& address) {
    const platform::OwnedDescriptor probe(
        ::socket(AF_UNIX, kDebugChannelSocketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) return true;  // cannot tell: touch nothing
    const int connected =
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length);
    const int why = errno;
    return connected == 0 || why != ECONNREFUSED;
}

bool isSafeFolder(const std::string& path, ChannelScope scope) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && isTrustedChannelFolder(status, scope);
}

LoggedTime timeOfDay() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return {int64_t{now.tv_sec}, static_cast<uint32_t>(now.tv_nsec / 1000)};
}

// A time that a clock can show: whole microseconds, and a date of four-digit years.
// 9999-12-29T23:59:59Z: up to then from 1970, every time is one of a day in any zone, since
// zones differ from UTC by less than a day.
constexpr int64_t kSurelyOfADayUntil = 253'402'300'799 - 2 * 86'400;

bool isTimeOfDay(const LoggedTime& logged) {
    if (logged.microseconds >= 1'000'000) return false;
    const time_t seconds = static_cast<time_t>(logged.seconds);
    if (seconds != logged.seconds) return false;
    // The zone's reckoning takes glibc's lock for each text: only for times that need it.
    if (logged.seconds >= 0 && logged.seconds <= kSurelyOfADayUntil) return true;
    tm local{};
    return localtime_r(&seconds, &local) != nullptr && local.tm_year >= -1900 &&
           local.tm_year <= 9999 - 1900;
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
    // One byte more than the longest packet: a longer one shows as cut.
    char packets[kPackets][kLongestPackedPacket + 1];
    alignas(cmsghdr) char controls[kPackets][CMSG_SPACE(sizeof(ucred))];
    iovec vectors[kPackets];
    std::vector<mmsghdr> messages = std::vector<mmsghdr>(kPackets);
};

DebugChannelListener::DebugChannelListener(ChannelScope scope)
    : scope_(scope), batch_(std::make_unique<Batch>()) {
    folder_ = channelFolder(scope);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        connectionsPerUser_ = std::clamp<size_t>(descriptors.rlim_cur / 8, 1, 256);
    }
    if (const char* inherited = std::getenv("LISTEN_FDS"); inherited != nullptr) {
        if (takeInheritedSocket()) {
            askForCredentials();
            (void)becomeNonBlocking();
        }
        return;
    }
    if (!folder_.known) {
        failure_ = "the runtime directory's path is too long for a socket";
        return;
    }
    // Another listener that stops removes the folder, and the runtime directory if it made
    // it, once they are empty: at any moment between this one's making them and binding.
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        failure_.clear();
        const bool haveFolder =
            scope == ChannelScope::kSystem ? haveSystemFolder() : haveUserFolder();
        if (haveFolder) {
            removeDeadListenersSockets();
            if (bindInFolder()) break;
        }
        struct stat folder {};
        if (attempt == kAttempts || ::lstat(folder_.path, &folder) == 0) return;
    }
    askForCredentials();
    // Under its listener's name only once it listens: before, it refuses connections as a
    // dead listener's socket does, and a listener starting meanwhile would remove it. A link,
    // which replaces nothing that has that name.
    const bool listens = becomeNonBlocking() && ::listen(listening_.get(), SOMAXCONN) == 0 &&
                         ::link(bindingPath_.c_str(), path_.c_str()) == 0;
    if (!listens && failure_.empty()) failure_ = systemError("cannot listen on " + path_);
    ::unlink(bindingPath_.c_str());
    if (!listens) listening_.close();
}

// Accepting takes every connection queued, and must stop when there is none.
bool DebugChannelListener::becomeNonBlocking() {
    const int flags = ::fcntl(listening_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listening_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        failure_ = systemError("cannot use " + path_);
        return false;
    }
    return true;
}

// The socket that a service manager listens on and hands over as the first of LISTEN_FDS,
// as systemd's socket activation does: it stays the manager's, so it is never removed.
bool DebugChannelListener::takeInheritedSocket() {
    const char* forPid = std::getenv("LISTEN_PID");
    const bool ours = forPid != nullptr && std::atol(forPid) == ::getpid() &&
                      std::atoi(std::getenv("LISTEN_FDS")) >= 1;
    // Not for the programs that this one might start.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    constexpr int kFirstInherited = 3;
    int type = 0;
    int listens = 0;
    socklen_t length = sizeof type;
    sockaddr_un bound{};
    socklen_t boundLength = sizeof bound;
    if (!ours || ::getsockopt(kFirstInherited, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
        type != kDebugChannelSocketType ||
        ::getsockopt(kFirstInherited, SOL_SOCKET, SO_ACCEPTCONN, &listens, &length) != 0 ||
        listens == 0 ||
        ::getsockname(kFirstInherited, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        bound.sun_family != AF_UNIX) {
        failure_ =
            "LISTEN_FDS is set, but no listening sequenced-packet socket of this "
            "process's was handed over as descriptor 3";
        return false;
    }
    // Not for the programs that this one might start; a failure leaves it to them, which
    // is all it costs.
    (void)::fcntl(kFirstInherited, F_SETFD, FD_CLOEXEC);
    listening_ = platform::OwnedDescriptor(kFirstInherited);
    path_ = bound.sun_path;
    inherited_ = true;
    return true;
}

bool DebugChannelListener::haveUserFolder() {
    runtimeDirectory_ = userRuntimeDirectory().path;
    struct stat status {};
    if (::stat(runtimeDirectory_.c_str(), &status) != 0) {
        if (::geteuid() != 0) {
            failure_ = runtimeDirectory_ +
                       " does not exist. It is your runtime directory, which systemd-logind "
                       "makes when you log in; in a session without it, ask for one (for "
                       "instance with loginctl enable-linger), set XDG_RUNTIME_DIR to a "
                       "directory of yours that only you may enter, or, as root, watch every "
                       "user's programs with --system";
            return false;
        }
        // Root on a machine without a login manager, as in containers and CI; or another
        // root listener that makes it at the same moment.
        ::mkdir("/run/user", 0755);
        if (::mkdir(runtimeDirectory_.c_str(), 0700) == 0) {
            madeRuntimeDirectory_ = true;
        } else if (errno != EEXIST) {
            failure_ = systemError("cannot make " + runtimeDirectory_);
            return false;
        }
    }
    const std::string folder = folder_.path;
    if (!makeFolder(folder, 0700)) return false;
    if (!isSafeFolder(folder, ChannelScope::kUser)) {
        failure_ = folder + " is in the way: it is no folder of yours that only you may enter";
        return false;
    }
    return true;
}

// One that exists already is checked by the caller.
bool DebugChannelListener::makeFolder(const std::string& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) == 0) {
        madeFolder_ = true;
        return true;
    }
    if (errno == EEXIST) return true;
    failure_ = systemError("cannot make " + folder);
    return false;
}

bool DebugChannelListener::haveSystemFolder() {
    const std::string folder = folder_.path;
    if (::geteuid() != 0) {
        failure_ = "only root may listen on the system channel, " + folder +
                   "; without --system you see your own programs";
        return false;
    }
    // Everyone may enter it, to reach the listeners; only root may bind there.
    if (!makeFolder(folder, 0755)) return false;
    if (!isSafeFolder(folder, ChannelScope::kSystem)) {
        failure_ = folder + " is in the way: it is no folder of root's that only root may change";
        return false;
    }
    return true;
}

// Left behind by listeners that died: a host would try each of them again and again.
void DebugChannelListener::removeDeadListenersSockets() const {
    DIR* folder = ::opendir(folder_.path);
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        DebugChannelAddress address;
        if (!isListenerSocketName(entry->d_name) ||
            !listenerAddress(folder_, entry->d_name, address)) {
            continue;
        }
        struct stat there {};
        if (::lstat(address.address.sun_path, &there) == 0 && S_ISSOCK(there.st_mode) &&
            !answers(address)) {
            ::unlink(address.address.sun_path);
        }
    }
    ::closedir(folder);
}

bool DebugChannelListener::bindInFolder() {
    // Several listeners of one process (the tests', the benchmarks') each have their own.
    static std::atomic<unsigned> listenersMade{0};
    char name[32];
    listenerSocketName(::getpid(), listenersMade++, name);
    // Hidden, which is no listener's name, until it listens.
    char hidden[sizeof name + 1] = ".";
    std::strcat(hidden, name);
    DebugChannelAddress address;
    DebugChannelAddress binding;
    if (!listenerAddress(folder_, name, address) || !listenerAddress(folder_, hidden, binding)) {
        failure_ = std::string("the path of a socket in ") + folder_.path + " is too long";
        return false;
    }
    path_ = address.address.sun_path;
    bindingPath_ = binding.address.sun_path;
    listening_ =
        platform::OwnedDescriptor(::socket(AF_UNIX, kDebugChannelSocketType | SOCK_CLOEXEC, 0));
    if (listening_.get() < 0) {
        failure_ = systemError("cannot make a socket");
        return false;
    }
    // A socket of a listener that had this pid and died; any other file stays.
    struct stat there {};
    if (::lstat(path_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode) && !answers(address)) {
        ::unlink(path_.c_str());
    }
    if (::lstat(bindingPath_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) {
        ::unlink(bindingPath_.c_str());
    }
    if (::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&binding.address),
               binding.length) != 0) {
        failure_ = systemError("cannot listen on " + path_);
        listening_.close();
        return false;
    }
    // Any user's host may connect to the system's listeners; what it sends only root reads.
    if (scope_ == ChannelScope::kSystem) ::chmod(bindingPath_.c_str(), 0666);
    struct stat bound {};
    ::lstat(bindingPath_.c_str(), &bound);
    boundDevice_ = bound.st_dev;
    boundInode_ = bound.st_ino;
    return true;
}

// Accepted connections inherit it: every packet then carries its sender's credentials.
void DebugChannelListener::askForCredentials() {
    const int on = 1;
    if (::setsockopt(listening_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        credentialsFailure_ = systemError("cannot ask for the senders' credentials");
    }
}

// The descriptors close with their holders; the socket's name, the folder and the runtime
// directory are removed here.
DebugChannelListener::~DebugChannelListener() {
    if (inherited_) return;
    if (isListening()) {
        // Only the socket this listener made is removed, never one that replaced it.
        struct stat current {};
        if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == boundDevice_ &&
            current.st_ino == boundInode_) {
            ::unlink(path_.c_str());
        }
    }
    // Left for other listeners, when there are.
    if (madeFolder_ || scope_ == ChannelScope::kUser) ::rmdir(folder_.path);
    if (madeRuntimeDirectory_) ::rmdir(runtimeDirectory_.c_str());
}

namespace {

// The sender's credentials on one packet, as the kernel attached them; unknown (-1) on a
// packet that came before they were asked for. Descriptors that a sender passed, which no
// sender of ours does, are closed, or each would take one of the listener's for good.
ucred credentialsOn(msghdr& message) {
    ucred credentials{-1, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const size_t passed = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t fd = 0; fd < passed; ++fd) {
                int descriptor;
                std::memcpy(&descriptor, CMSG_DATA(header) + fd * sizeof(int), sizeof descriptor);
                platform::OwnedDescriptor(descriptor).close();
            }
        }
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        }
    }
    return credentials;
}

}  // namespace

// Malformed packets of one sender's read, told of in their place: before the texts that
// came after them.
struct DebugChannelListener::Malformed {
    uint32_t count = 0;
    ucred from{};  // the credentials of the last of them

    void note(const ucred& credentials) {
        ++count;
        from = credentials;
    }
};

int DebugChannelListener::receiveBatch(const Connection& from) {
    Batch& batch = *batch_;
    for (size_t i = 0; i < Batch::kPackets; ++i) {
        batch.vectors[i] = {batch.packets[i], sizeof batch.packets[i]};
        batch.messages[i] = {};
        batch.messages[i].msg_hdr.msg_iov = &batch.vectors[i];
        batch.messages[i].msg_hdr.msg_iovlen = 1;
        batch.messages[i].msg_hdr.msg_control = batch.controls[i];
        batch.messages[i].msg_hdr.msg_controllen = sizeof batch.controls[i];
    }
    return ::recvmmsg(from.fd.get(), batch.messages.data(), Batch::kPackets,
                      MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
}

bool DebugChannelListener::takeTexts(size_t connection) {
    Connection& from = connections_[connection];
    const int count = receiveBatch(from);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    std::vector<mmsghdr>& messages = batch_->messages;
    if (count <= 0 || messages[0].msg_len == 0) {
        // The sender has gone: a read of nothing is the end of a connection.
        connections_.erase(connections_.begin() + static_cast<long>(connection));
        return false;
    }
    const size_t before = pending_.size();
    Malformed malformed;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        const size_t length = messages[i].msg_len;
        if (length == 0) break;  // the end of the connection follows; read it next time
        msghdr& message = messages[i].msg_hdr;
        const ucred credentials = credentialsOn(message);
        const char* packet = batch_->packets[i];
        if (packet[0] == kHelloMark) {
            if (from.program.empty()) {
                from.program.assign(packet + 1, std::min(length - 1, kLongestProgramName));
            }
            continue;
        }
        takePacketsIn(from, packet, length, (message.msg_flags & MSG_TRUNC) != 0, credentials,
                      malformed);
    }
    tellOfMalformed(from, malformed);
    return pending_.size() != before;
}

void DebugChannelListener::takePacketsIn(const Connection& from, const char* packet, size_t length,
                                         bool truncated, const ucred& credentials,
                                         Malformed& malformed) {
    ReceivedText received;
    received.sender = credentials.pid;
    received.uid = credentials.uid;
    received.gid = credentials.gid;
    const auto take = [&](const char* one, size_t oneLength, bool cut) {
        ReceivedText text = received;
        text.cut = cut || oneLength > kLongestPacket;
        if (!takePacket(from, one, std::min(oneLength, kLongestPacket), text)) {
            malformed.note(credentials);
            return;
        }
        tellOfMalformed(from, malformed);
        pending_.push_back(std::move(text));
    };
    if (packet[0] != kPackedMark) {
        take(packet, std::min(length, kLongestPackedPacket), truncated);
        return;
    }
    size_t at = 1;
    const char* one = nullptr;
    size_t oneLength = 0;
    while (unpackText(packet, std::min(length, kLongestPackedPacket), at, one, oneLength)) {
        if (oneLength == 0 || one[0] != kTextMark) {
            malformed.note(credentials);
            continue;
        }
        take(one, oneLength, false);
    }
    if (at != length) {
        // What is left does not hold the text its length says, or was cut off.
        malformed.note(credentials);
    }
}

void DebugChannelListener::tellOfMalformed(const Connection& from, Malformed& malformed) {
    if (malformed.count == 0) return;
    ReceivedText report;
    report.sender = malformed.from.pid;
    report.uid = malformed.from.uid;
    report.gid = malformed.from.gid;
    report.program = from.program;
    report.logged = timeOfDay();
    report.malformed = malformed.count;
    report.dropsOnly = true;
    pending_.push_back(std::move(report));
    malformed = {};
}

bool DebugChannelListener::takePacket(const Connection& from, const char* packet, size_t length,
                                      ReceivedText& received) const {
    received.program = from.program;
    TextHeader header{};
    if ((packet[0] != kTextMark && packet[0] != kDroppedMark) ||
        !readTextHeader(packet, length, header)) {
        return false;
    }
    received.logged = header.logged;
    if (!isTimeOfDay(header.logged)) {
        received.logged = timeOfDay();
        received.timeIsArrival = true;
    }
    received.dropped = header.dropped;
    received.dropsOnly = packet[0] == kDroppedMark;
    if (!received.dropsOnly)
        received.text.assign(packet + kTextHeaderSize, length - kTextHeaderSize);
    return true;
}

DebugChannelListener::Wait DebugChannelListener::receive(ReceivedText& received,
                                                         int timeoutMilliseconds, int watched) {
    const Wait waited = waitForTexts(timeoutMilliseconds, watched);
    if (waited == Wait::kText) {
        received = std::move(pending_.front());
        pending_.pop_front();
    }
    return waited;
}

DebugChannelListener::Wait DebugChannelListener::receive(std::deque<ReceivedText>& texts,
                                                         int timeoutMilliseconds, int watched) {
    const Wait waited = waitForTexts(timeoutMilliseconds, watched);
    if (waited == Wait::kText) {
        texts.clear();
        texts.swap(pending_);
    }
    return waited;
}

DebugChannelListener::Wait DebugChannelListener::waitForTexts(int timeoutMilliseconds,
                                                              int watched) {
    if (!isListening()) return Wait::kFailed;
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
            justTookTexts_ = true;
            return Wait::kText;
        }
        // The first look that finds nothing after texts naps once and looks again: a sender
        // in a burst then seldom finds the listener asleep, and waking it would cost that
        // sender more than its send. A second look that finds nothing waits in poll, which
        // costs nothing while the senders are quiet.
        if (justTookTexts_ && timeoutMilliseconds != 0) {
            justTookTexts_ = false;
            std::this_thread::sleep_for(kNap);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool acceptPaused = now < acceptAgainAt_;
        // A negative descriptor is not watched.
        std::vector<pollfd> ready = {{acceptPaused ? -1 : listening_.get(), POLLIN, 0},
                                     {watched, POLLIN, 0}};
        for (const Connection& connection : connections_) {
            ready.push_back({connection.fd.get(), POLLIN, 0});
        }
        int wait = timeoutMilliseconds;
        if (acceptPaused) {
            const auto pause = std::chrono::ceil<std::chrono::milliseconds>(acceptAgainAt_ - now);
            const int paused = static_cast<int>(pause.count());
            if (wait < 0 || paused < wait) wait = paused;
        }
        const int count = ::poll(ready.data(), ready.size(), wait);
        if (count < 0 && errno != EINTR) return Wait::kFailed;
        if (count == 0 && wait != timeoutMilliseconds) continue;  // accepting again
        if (count == 0) return Wait::kTimeout;
        if (watched >= 0 && (ready[1].revents & POLLIN) != 0) return Wait::kWatched;
        if ((ready[0].revents & POLLIN) != 0) acceptConnections();
    }
}

void DebugChannelListener::acceptConnections() {
    if (std::chrono::steady_clock::now() < acceptAgainAt_) return;
    int fd;
    while ((fd = ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        platform::OwnedDescriptor accepted(fd);
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            !mayConnect(peer.uid)) {
            continue;  // closed as it goes
        }
        // A connection made before the listening socket asked for credentials (one that a
        // service manager held) does not inherit the asking; the sender's packets carry them.
        // A refusal leaves the sender's own asking, which every sender of ours makes.
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        connections_.push_back({std::move(accepted), peer.uid, {}});
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        // Tried again a little later, when a connection may have ended; meanwhile the
        // connections held are read as usual.
        acceptAgainAt_ = std::chrono::steady_clock::now() + kAcceptPause;
    }
}

bool DebugChannelListener::mayConnect(uid_t uid) {
    const size_t held = static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [uid](const Connection& connection) { return connection.uid == uid; }));
    if (held < connectionsPerUser_) return true;
    if (std::find(usersToldOf_.begin(), usersToldOf_.end(), uid) == usersToldOf_.end()) {
        usersToldOf_.push_back(uid);
        usersRefused_.push_back(uid);
    }
    return false;
}

std::vector<uid_t> DebugChannelListener::takeUsersRefused() {
    return std::exchange(usersRefused_, {});
}

}  // namespace daridav::channel
