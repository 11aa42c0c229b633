#include "debugview_system_log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daridav::debugview {
namespace {

constexpr char kSyslogPath[] = "/dev/log";
constexpr int kUserFacility = 1;

std::string messageOf(const Entry& entry) {
    return isReport(entry) ? reportText(entry) : entry.text;
}

std::string uidOf(const Entry& entry) {
    return entry.uid == static_cast<uid_t>(-1) ? "-" : std::to_string(entry.uid);
}

// An RFC 5424 APP-NAME: printable ASCII without blanks, at most 48 characters.
std::string appName(const std::string& program) {
    std::string name;
    for (const char c : program.substr(0, 48)) {
        name += c > ' ' && c < 0x7f ? c : '_';
    }
    return name.empty() ? "-" : name;
}

}  // namespace

int priorityOf(const Entry& entry) {
    if (isReport(entry)) return 4;
    const char* level = levelOf(entry.text);
    if (level == nullptr) return 5;
    if (std::strcmp(level, "error") == 0) return 3;
    return std::strcmp(level, "warn") == 0 ? 4 : 6;
}

SyslogSocket::~SyslogSocket() {
    if (socket_ >= 0) ::close(socket_);
}

bool SyslogSocket::open(std::string& failure) {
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
    const std::string message =
        "<" + std::to_string(kUserFacility * 8 + priorityOf(entry)) + ">1 " +
        formatTime(entry, TimeFormat::kIso) + " " + hostname_ + " " + appName(entry.program) + " " +
        pid + " - [daridav@32473 uid=\"" + uidOf(entry) + "\"] " + messageOf(entry);
    return ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL) >= 0;
}

}  // namespace daridav::debugview
