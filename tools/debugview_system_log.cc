/*
 * Passes entries on to the systemd journal or to the local syslog socket. Both ways share
 * messageOf for the wording, priorityOf for the severity and uidOf for the sender's uid, so an
 * entry reads alike in either log. The journal needs no setup, while a SyslogSocket must be opened
 * once before send. Both senders return false with the cause in errno, which the viewer prints.
 */
#include "debugview_system_log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace daridav::debugview {
namespace {

constexpr char kSyslogPath[] = "/dev/log";
constexpr int kUserFacility = 1;

// Worded like the plain listing's line, without the time, since both logs carry their own: "12
// texts from backup-agent[4711] dropped".
std::string droppedReport(const Entry& entry) {
    return std::to_string(entry.dropped) + (entry.dropped == 1 ? " text from " : " texts from ") +
           entry.program + "[" + (entry.sender < 0 ? "?" : std::to_string(entry.sender)) +
           "] dropped";
}

std::string messageOf(const Entry& entry) {
    return entry.dropped > 0 ? droppedReport(entry) : entry.text;
}

std::string uidOf(const Entry& entry) {
    return entry.uid == static_cast<uid_t>(-1) ? "-" : std::to_string(entry.uid);
}

// An RFC 5424 APP-NAME: printable ASCII without blanks, at most 48 characters.
std::string appName(const std::string& program) {
    // Works on bytes, not characters: a blank becomes one underscore, a two-byte UTF-8 letter two.
    // An empty name gives "-", the RFC's mark for no value, because an empty field would shift
    // those after it.
    std::string name;
    for (const char c : program.substr(0, 48)) {
        name += c > ' ' && c < 0x7f ? c : '_';
    }
    return name.empty() ? "-" : name;
}

}  // namespace

int priorityOf(const Entry& entry) {
    // Comes first because a report of drops has no text to take a level from.
    if (entry.dropped > 0) return 4;
    const char* level = levelOf(entry.text);
    if (level == nullptr) return 5;
    if (std::strcmp(level, "error") == 0) return 3;
    return std::strcmp(level, "warn") == 0 ? 4 : 6;
}

bool sendToJournal(const Entry& entry) {
    // Each field whole, binary-safe: a text of several lines is one entry.
    const std::vector<std::string> fields = {
        "MESSAGE=" + messageOf(entry),
        "PRIORITY=" + std::to_string(priorityOf(entry)),
        "SYSLOG_IDENTIFIER=" + entry.program,
        "DARIDAV_PID=" + (entry.sender < 0 ? std::string("-") : std::to_string(entry.sender)),
        "DARIDAV_UID=" + uidOf(entry),
        "DARIDAV_DROPPED=" + std::to_string(entry.dropped),
    };
    // The vectors point into the strings of fields, which must stay alive and unchanged until the
    // send is done.
    std::vector<iovec> vectors;
    for (const std::string& field : fields) {
        vectors.push_back({const_cast<char*>(field.data()), field.size()});
    }
    // The last field only for a report of drops.
    const int count = static_cast<int>(entry.dropped > 0 ? vectors.size() : vectors.size() - 1);
    // libsystemd returns the error as a negative number, so it is moved into errno, where the
    // caller looks.
    const int sent = sd_journal_sendv(vectors.data(), count);
    if (sent < 0) errno = -sent;
    return sent >= 0;
}

SyslogSocket::~SyslogSocket() {
    if (socket_ >= 0) ::close(socket_);
}

bool SyslogSocket::open(std::string& failure) {
    // The descriptor is kept even when connecting fails; the destructor closes it.
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSyslogPath);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failure = std::string("cannot reach the syslog socket ") + kSyslogPath + ": " +
                  std::strerror(errno);
        return false;
    }
    // The zeroed array and the size less one keep the name terminated even when it is cut.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    hostname_ = name[0] != '\0' ? name : "-";
    return true;
}

bool SyslogSocket::send(const Entry& entry) {
    // PRI, version, the logged time, host, the sender as APP-NAME and PROCID, no MSGID, the
    // sender's uid as structured data (32473 is the enterprise number kept for examples),
    // then the text.
    const std::string pid = entry.sender < 0 ? "-" : std::to_string(entry.sender);
    // The number in front is facility times 8 plus priority: 1 * 8 + 3 gives <11> for an error,
    // <13> for an untagged text.
    const std::string message =
        "<" + std::to_string(kUserFacility * 8 + priorityOf(entry)) + ">1 " +
        formatTime(entry, TimeFormat::kIso) + " " + hostname_ + " " + appName(entry.program) + " " +
        pid + " - [daridav@32473 uid=\"" + uidOf(entry) + "\"] " + messageOf(entry);
    // MSG_NOSIGNAL turns a lost peer into an error return instead of a SIGPIPE that would end the
    // listener.
    return ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL) >= 0;
}

}  // namespace daridav::debugview
