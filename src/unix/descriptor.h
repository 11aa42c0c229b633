// Descriptors that the library makes inside the host's process.
#pragma once

namespace daridav::platform {

// A host that closed its standard input, output or error would get our next descriptor in
// that place, and its own printf would then write into the log or the channel. Returns fd,
// or a close-on-exec copy of it numbered 3 or above with fd itself closed; -1 for -1, or
// when no copy can be had.
int aboveStandardStreams(int fd) noexcept;

}  // namespace daridav::platform
