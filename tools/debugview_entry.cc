#include "debugview_entry.h"

#include <cstdio>

namespace daridav::debugview {
namespace {

const char kDim[] = "\x1b[2m";
const char kYellow[] = "\x1b[33m";
const char kRed[] = "\x1b[31m";
const char kPlain[] = "\x1b[0m";

// The length of the valid, printable UTF-8 character at text[at], or 0.
size_t printableCharacterAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    size_t length;
    unsigned codePoint;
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
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10ffff) return 0;
    if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 0;  // surrogates
    if (codePoint < 0xa0) return 0;  // C1 controls: some terminals obey them
    if (codePoint == 0x2028 || codePoint == 0x2029) return 0;  // line and paragraph breaks
    return length;
}

}  // namespace

std::string escapeText(const std::string& text, size_t indent) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += byte == '\\' ? std::string("\\\\") : std::string(1, static_cast<char>(byte));
            ++at;
            continue;
        }
        if (const size_t length = printableCharacterAt(text, at)) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        switch (byte) {
            case '\n':
                shown += '\n';
                shown.append(indent, ' ');
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\0':
                shown += "\\0";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            }
        }
        ++at;
    }
    return shown;
}

std::string formatEntry(const Entry& entry, bool colour) {
    tm local{};
    localtime_r(&entry.when.tv_sec, &local);
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, entry.when.tv_nsec / 1'000'000);
    const std::string sender = entry.sender < 0 ? "?" : std::to_string(entry.sender);
    const std::string header =
        std::string(time) + " " + escapeText(entry.program, 0) + "[" + sender + "]";
    std::string text = escapeText(entry.text, header.size() + 1);
    if (entry.cut) text += " [cut]";
    if (!colour) return header + " " + text + "\n";
    const char* textColour = entry.text.rfind("[WARN] ", 0) == 0   ? kYellow
                             : entry.text.rfind("[ERR!] ", 0) == 0 ? kRed
                                                                   : nullptr;
    std::string line = std::string(kDim) + header + kPlain + " ";
    line += textColour != nullptr ? std::string(textColour) + text + kPlain : text;
    return line + "\n";
}

}  // namespace daridav::debugview
