// A message text as the library makes it, the debug channel carries it and the listener
// shows it: all of them agree on its length and its tags. The text is the library's; the
// channel only carries it.
#pragma once

#include <cstddef>

namespace daridav::text {

// The longest text: tag, blank and formatted message. With its NUL it fills this buffer.
inline constexpr size_t kLongestMessageText = 2047;
inline constexpr size_t kMessageTextSize = kLongestMessageText + 1;

// "[INFO] " and its siblings: a six-character tag and one blank.
inline constexpr size_t kTagLength = 7;
inline constexpr char kInfoTag[kTagLength + 1] = "[INFO] ";
inline constexpr char kWarnTag[kTagLength + 1] = "[WARN] ";
inline constexpr char kErrorTag[kTagLength + 1] = "[ERR!] ";

}  // namespace daridav::text
