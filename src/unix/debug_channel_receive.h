// The listening side of the debug channel, shared by the listener tool and the tests.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace daridav::platform {

struct ReceivedText {
    ssize_t length;  // below 0 on failure, with errno set
    pid_t sender;    // from the kernel's credentials; 0 without SO_PASSCRED on the socket
    bool cut;        // the datagram was longer than the buffer
};

// Receives one datagram into text.
ReceivedText receiveText(int socket, char* text, size_t size);

}  // namespace daridav::platform
