// The listening side of the debug channel, for the listener tool, the tests and the
// benchmarks; the library itself only sends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "debug_channel_address.h"
#include "debug_channel_packet.h"
#include "owned_descriptor.h"

namespace daridav::channel {

struct ReceivedText {
    // From the kernel's credentials of the packet; -1 without them.
    pid_t sender = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // The name the sender gave itself when it connected; empty when it gave none.
    std::string program;
    std::string text;
    // When the host logged it, by its clock; when it arrived, for a sender of another kind.
    LoggedTime logged;
    // Texts from this sender that found this listener's queue full since its last packet.
    uint32_t dropped = 0;
    // Packets from this sender that were no packets of the channel (too short, of no known
    // kind), taken in and thrown away just before this report.
    uint32_t malformed = 0;
    bool dropsOnly = false;  // a report of drops or malformed packets, with no text
    bool cut = false;        // longer than a text of the library can be
    // The time it came stands in logged: the one it carried can be no time of day.
    bool timeIsArrival = false;
};

class DebugChannelListener {
  public:
    // Listens on the effective user's channel, or on the system's, which only root may; or,
    // started by a service manager's socket activation, on the socket it hands over.
    // Sockets of listeners that died are removed; other listeners are left to listen. Root
    // gets its runtime directory, or the system's folder, made when the machine has none.
    // On failure, isListening() is false and failure() says what is missing or in the way,
    // and how to mend it.
    explicit DebugChannelListener(ChannelScope scope = ChannelScope::kUser);
    ~DebugChannelListener();
    DebugChannelListener(const DebugChannelListener&) = delete;
    DebugChannelListener& operator=(const DebugChannelListener&) = delete;

    bool isListening() const { return listening_.get() >= 0; }
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }
    // Empty, or why the senders' credentials could not be asked for.
    const std::string& credentialsFailure() const { return credentialsFailure_; }

    // What a user's programs may hold of the listener's connections at once: 256, or an
    // eighth of the descriptors the listener may have, whichever is fewer, so that no user
    // takes them all from the others. A connection beyond it is refused.
    size_t connectionsPerUser() const { return connectionsPerUser_; }
    // The users whose connections were refused for that since the last call, each once.
    std::vector<uid_t> takeUsersRefused();

    enum class Wait { kText, kTimeout, kWatched, kFailed };
    // Waits up to timeoutMilliseconds (-1: no limit) for the next text from any sender,
    // taking new connections as they come. kWatched when watched became readable first.
    Wait receive(ReceivedText& received, int timeoutMilliseconds, int watched = -1);
    // The same, but hands over every text already taken in, in order, in place of what
    // texts held: a busy caller then pays for its turn once per batch, not once per text.
    Wait receive(std::deque<ReceivedText>& texts, int timeoutMilliseconds, int watched = -1);

  private:
    // Each false with failure_ saying why.
    bool takeInheritedSocket();
    bool haveUserFolder();
    bool haveSystemFolder();
    bool makeFolder(const std::string& folder, mode_t mode);
    bool bindInFolder();
    void removeDeadListenersSockets() const;
    void askForCredentials();
    bool becomeNonBlocking();

    // kText once pending_ holds texts.
    Wait waitForTexts(int timeoutMilliseconds, int watched);
    void acceptConnections();
    // Takes what one connection has queued into pending_; false when it had nothing.
    bool takeTexts(size_t connection);

    struct Connection {
        platform::OwnedDescriptor fd;
        uid_t uid;  // the peer's, as the kernel tells it
        // The name it gave in its hello.
        std::string program;
    };
    bool mayConnect(uid_t uid);

    // Reads what one connection has queued into the batch: the count of packets, 0 at its
    // end, or -1 with errno.
    int receiveBatch(const Connection& from);
    struct Malformed;
    // The texts of one packet, packed or not, into pending_, malformed ones counted.
    void takePacketsIn(const Connection& from, const char* packet, size_t length, bool truncated,
                       const ucred& credentials, Malformed& malformed);
    void tellOfMalformed(const Connection& from, Malformed& malformed);
    // False when the packet is none of the channel's.
    bool takePacket(const Connection& from, const char* packet, size_t length,
                    ReceivedText& received) const;

    ChannelScope scope_;
    ChannelFolder folder_{};
    std::string path_;
    std::string bindingPath_;  // where it is bound until it listens
    std::string failure_;
    std::string credentialsFailure_;
    platform::OwnedDescriptor listening_;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    bool madeRuntimeDirectory_ = false;
    std::string runtimeDirectory_;
    bool madeFolder_ = false;
    bool inherited_ = false;  // handed over by a service manager, which keeps it
    std::vector<Connection> connections_;
    size_t nextConnection_ = 0;  // where the last look stopped, so that no sender starves
    size_t connectionsPerUser_ = 256;
    std::vector<uid_t> usersRefused_;  // since the last takeUsersRefused
    std::vector<uid_t> usersToldOf_;   // refused once already, so not told of again
    // While accepting fails for want of descriptors, connections wait in the queue until
    // then, and the listening socket is not watched: it would wake the listener at once.
    std::chrono::steady_clock::time_point acceptAgainAt_{};
    std::deque<ReceivedText> pending_;
    bool justTookTexts_ = false;  // the last look found texts
    struct Batch;
    std::unique_ptr<Batch> batch_;
};

}  // namespace daridav::channel
