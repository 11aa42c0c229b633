// Reading UTF-8 one character at a time, for the terminal's escaping and for JSON.
#pragma once

#include <cstddef>
#include <string>

namespace daridav::debugview {

// The length of the valid UTF-8 character at text[at] (1 to 4), with its code point; 0 for
// a byte that starts none: a stray continuation, an overlong or cut sequence, a surrogate
// or a code point beyond U+10FFFF.
size_t utf8CharacterAt(const std::string& text, size_t at, unsigned& codePoint);

// Whether the whole text is valid UTF-8.
bool isValidUtf8(const std::string& text);

}  // namespace daridav::debugview
