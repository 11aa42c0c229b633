// Descriptors that the library makes inside the host's process.
#pragma once

#include "owned_descriptor.h"

namespace daridav::platform {

// Every descriptor the library makes passes here as it is made. A host that closed its
// standard input, output or error would get our next descriptor in that place, and its own
// printf would then write into the log or the channel. Returns fd, or a close-on-exec copy
// of it numbered 3 or above with fd itself closed; -1 for -1, or when no copy can be had.
int libraryDescriptor(int fd) noexcept;

// How many descriptors the library has made so far. A number that the host closed behind
// our back may be the very one that another part of the library gets next: a holder that
// sees this move checks that its number still names its file.
unsigned descriptorsMade() noexcept;

}  // namespace daridav::platform
