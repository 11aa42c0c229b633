/*
 * Decodes and checks UTF-8. utf8CharacterAt takes the length from the first byte, gathers six bits
 * from each further byte and then checks the range; isValidUtf8 steps through a text by the
 * lengths it returns. The caller keeps at below the text's size and ignores codePoint when the
 * result is 0.
 */
#include "utf8.h"

namespace daridav::debugview {

size_t utf8CharacterAt(const std::string& text, size_t at, unsigned& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    size_t length;
    if (first < 0xc2 || first > 0xf4) return 0;  // continuation, overlong or out of range
    if (first < 0xe0) {
        length = 2;
        codePoint = first & 0x1f;
    } else if (first < 0xf0) {
        length = 3;
        codePoint = first & 0x0f;
    } else {
        length = 4;
        codePoint = first & 0x07;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // For e2 82 ac the value grows from 0x2 to 0x82 to 0x20ac.
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    // Indexed by length: e0 80 80 decodes to 0, below the 0x800 that three bytes must reach, and
    // is refused as overlong.
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10ffff) return 0;
    if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 0;  // surrogates
    return length;
}

bool isValidUtf8(const std::string& text) {
    unsigned codePoint;
    for (size_t at = 0, length; at < text.size(); at += length) {
        if ((length = utf8CharacterAt(text, at, codePoint)) == 0) return false;
    }
    return true;
}

}  // namespace daridav::debugview
