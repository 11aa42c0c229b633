#include "debugview_entry.h"

#include <cstdio>

#include "message_text.h"
#include "utf8.h"

namespace daridav::debugview {
namespace {

const char kDim[] = "\x1b[2m";
const char kYellow[] = "\x1b[33m";
const char kRed[] = "\x1b[31m";
const char kPlain[] = "\x1b[0m";

// The length of the printable, multi-byte UTF-8 character at text[at], or 0.
size_t printableCharacterAt(const std::string& text, size_t at) {
    unsigned codePoint;
    const size_t length = utf8CharacterAt(text, at, codePoint);
    if (length < 2) return 0;
    if (codePoint < 0xa0) return 0;  // C1 controls: some terminals obey them
    if (codePoint == 0x2028 || codePoint == 0x2029) return 0;  // line and paragraph breaks
    return length;
}

}  // namespace

namespace {

bool isPlain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

std::string escaped(const std::string& text, size_t indent, bool lineFeedsStartLines) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // A run of plain characters goes in whole: nearly every text is one.
        size_t plainEnd = at;
        while (plainEnd < text.size() && isPlain(static_cast<unsigned char>(text[plainEnd]))) {
            ++plainEnd;
        }
        if (plainEnd > at) {
            shown.append(text, at, plainEnd - at);
            at = plainEnd;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\') {
            shown += "\\\\";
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
                if (!lineFeedsStartLines) {
                    shown += "\\n";
                    break;
                }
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

}  // namespace

std::string escapeText(const std::string& text, size_t indent) {
    return escaped(text, indent, true);
}

std::string escapeName(const std::string& name) {
    return escaped(name, 0, false);
}

namespace {

std::string senderOf(const Entry& entry, const std::string& name) {
    return name + "[" + (entry.sender < 0 ? std::string("?") : std::to_string(entry.sender)) + "]";
}

std::string reportOf(const Entry& entry, const std::string& sender) {
    if (entry.dropped > 0) {
        return std::to_string(entry.dropped) +
               (entry.dropped == 1 ? " text from " : " texts from ") + sender + " dropped";
    }
    return std::to_string(entry.malformed) +
           (entry.malformed == 1 ? " malformed packet from " : " malformed packets from ") +
           sender + " ignored";
}

}  // namespace

std::string reportText(const Entry& entry) {
    return reportOf(entry, senderOf(entry, entry.program));
}

TextLevel levelOf(const std::string& text) {
    if (text.rfind(text::kInfoTag, 0) == 0) return TextLevel::kInfo;
    if (text.rfind(text::kWarnTag, 0) == 0) return TextLevel::kWarn;
    if (text.rfind(text::kErrorTag, 0) == 0) return TextLevel::kError;
    return TextLevel::kNone;
}

const char* levelName(TextLevel level) {
    switch (level) {
        case TextLevel::kInfo:
            return "info";
        case TextLevel::kWarn:
            return "warn";
        case TextLevel::kError:
            return "error";
        case TextLevel::kNone:
            break;
    }
    return nullptr;
}

namespace {

// The local time of a second; the last one asked for is kept, since the entries of a burst
// share their seconds and the conversion would cost more than the rest of the entry.
const tm& localTimeOf(time_t seconds) {
    static time_t lastSeconds = -1;
    static tm lastLocal{};
    if (seconds != lastSeconds || lastSeconds == -1) {
        lastLocal = tm{};
        localtime_r(&seconds, &lastLocal);
        lastSeconds = seconds;
    }
    return lastLocal;
}

// Writes value as width digits, zeros in front.
char* putDigits(char* at, long value, int width) {
    for (int digit = width - 1; digit >= 0; --digit) {
        at[digit] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

std::string formatTime(const Entry& entry, TimeFormat format) {
    char shown[96];
    const long milliseconds = entry.when.tv_nsec / 1'000'000;
    if (format == TimeFormat::kElapsed) {
        std::snprintf(shown, sizeof shown, "%lld.%06ld",
                      static_cast<long long>(entry.elapsed.tv_sec), entry.elapsed.tv_nsec / 1000);
        return shown;
    }
    const tm& local = localTimeOf(entry.when.tv_sec);
    char* at = shown;
    if (format == TimeFormat::kIso) {
        // Years beyond four digits cannot reach here: the listener takes none.
        at = putDigits(at, local.tm_year + 1900L, 4);
        *at++ = '-';
        at = putDigits(at, local.tm_mon + 1, 2);
        *at++ = '-';
        at = putDigits(at, local.tm_mday, 2);
        *at++ = 'T';
    }
    at = putDigits(at, local.tm_hour, 2);
    *at++ = ':';
    at = putDigits(at, local.tm_min, 2);
    *at++ = ':';
    at = putDigits(at, local.tm_sec, 2);
    *at++ = '.';
    at = putDigits(at, milliseconds, 3);
    if (format == TimeFormat::kIso) {
        // Offsets stay within a day, so hours and minutes fit two digits each.
        const int offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
        const int offset = (offsetMinutes < 0 ? -offsetMinutes : offsetMinutes) % (24 * 60);
        *at++ = offsetMinutes < 0 ? '-' : '+';
        at = putDigits(at, offset / 60, 2);
        *at++ = ':';
        at = putDigits(at, offset % 60, 2);
    }
    return std::string(shown, at);
}

std::string formatEntry(const Entry& entry, TimeFormat format, bool colour, bool showUid) {
    std::string sender = senderOf(entry, escapeName(entry.program));
    if (showUid) {
        sender += " uid=" + (entry.uid == static_cast<uid_t>(-1) ? std::string("?")
                                                                 : std::to_string(entry.uid));
    }
    const std::string time = formatTime(entry, format);
    if (isReport(entry)) {
        const std::string report = reportOf(entry, sender);
        if (!colour) return time + " " + report + "\n";
        return std::string(kDim) + time + kPlain + " " + kYellow + report + kPlain + "\n";
    }
    const std::string header = time + " " + sender;
    std::string text = escapeText(entry.text, header.size() + 1);
    if (entry.cut) text += " [cut]";
    if (entry.timeIsArrival) text += " [arrival time]";
    if (!colour) return header + " " + text + "\n";
    const TextLevel level = levelOf(entry.text);
    const char* textColour = level == TextLevel::kWarn    ? kYellow
                             : level == TextLevel::kError ? kRed
                                                          : nullptr;
    std::string line = std::string(kDim) + header + kPlain + " ";
    line += textColour != nullptr ? std::string(textColour) + text + kPlain : text;
    return line + "\n";
}

}  // namespace daridav::debugview
