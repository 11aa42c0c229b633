#include "debugview_journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "debugview_host_credentials.h"
#include "debugview_system_log.h"

namespace daridav::debugview {
namespace {

// A field of the native protocol: NAME=value and a line feed, or, for a value that holds a
// line feed, NAME, a line feed, the value's length as 64 bits little-endian, the value and
// a line feed.
void addField(std::string& fields, const char* name, const std::string& value) {
    fields += name;
    if (value.find('\n') == std::string::npos) {
        fields += '=';
    } else {
        fields += '\n';
        uint64_t length = value.size();
        for (int byte = 0; byte < 8; ++byte, length >>= 8) {
            fields += static_cast<char>(length & 0xff);
        }
    }
    fields += value;
    fields += '\n';
}

}  // namespace

JournalSocket::JournalSocket() : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

bool JournalSocket::send(const Entry& entry) {
    std::string fields;
    addField(fields, "MESSAGE", isReport(entry) ? reportText(entry) : entry.text);
    addField(fields, "PRIORITY", std::to_string(static_cast<int>(priorityOf(entry))));
    // What the host calls itself, which it may choose: journalctl -t finds it, and shows it
    // with SYSLOG_PID, as it shows a program that logs to the journal itself.
    addField(fields, "SYSLOG_IDENTIFIER", entry.program);
    if (entry.sender >= 0) addField(fields, "SYSLOG_PID", std::to_string(entry.sender));
    if (entry.dropped > 0) addField(fields, "DARIDAV_DROPPED", std::to_string(entry.dropped));
    if (entry.malformed > 0) {
        addField(fields, "DARIDAV_MALFORMED", std::to_string(entry.malformed));
    }
    if (socket_.get() < 0) {
        errno = EBADF;
        return false;
    }
    std::string asListener = fields;
    if (entry.sender >= 0) addField(asListener, "OBJECT_PID", std::to_string(entry.sender));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kPath);
    return sendAsTheHost(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address,
                         fields, asListener, entry);
}

}  // namespace daridav::debugview
