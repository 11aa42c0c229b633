#include "debugview_system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "debugview_host_credentials.h"

namespace daridav::debugview {
namespace {

constexpr int kUserFacility = 1;

std::string messageOf(const Entry& entry) {
    return isReport(entry) ? reportText(entry) : entry.text;
}

// A tag as the syslog daemons read one: printable ASCII up to a blank, "[" or ":", which
// would end it; whatever else the sender's name holds becomes "_". Never empty.
std::string tagOf(const std::string& program) {
    std::string tag;
    for (const char c : program.substr(0, 32)) {
        tag += c > ' ' && c < 0x7f && c != '[' && c != ']' && c != ':' ? c : '_';
    }
    return tag.empty() ? "-" : tag;
}

}  // namespace

bool SyslogSocket::open(std::string& failure) {
    socket_ = platform::OwnedDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kPath);
    if (socket_.get() < 0 || ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof address) != 0) {
        failure =
            std::string("cannot reach the syslog socket ") + kPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SyslogSocket::send(const Entry& entry) {
    // As syslog(3) writes to the local socket, which rsyslogd and journald both parse into
    // a program name, a pid and a message: PRI, the logged time as local time, the sender's
    // name as the tag and its pid, then the text. No host name: the socket is local.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &localTimeOf(entry.when.tv_sec));
    std::string message = "<" +
                          std::to_string(kUserFacility * 8 + static_cast<int>(priorityOf(entry))) +
                          ">" + stamp + " " + tagOf(entry.program);
    if (entry.sender >= 0) message += "[" + std::to_string(entry.sender) + "]";
    message += ": " + messageOf(entry);
    return sendAsTheHost(socket_.get(), nullptr, 0, message, message, entry);
}

}  // namespace daridav::debugview
