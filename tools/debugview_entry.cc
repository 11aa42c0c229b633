#include "debugview_entry.h"

#include <charconv>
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
    // Single bytes are left to escapeText, which has already taken printable ASCII and spells out
    // the rest.
    if (length < 2) return 0;
    if (codePoint < 0xa0) return 0;  // C1 controls: some terminals obey them
    if (codePoint == 0x2028 || codePoint == 0x2029) return 0;  // line and paragraph breaks
    return length;
}

template <typename Number>
void appendNumber(std::string& shown, Number number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    shown.append(digits, end);
}

bool isPlain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// Appends text to shown, escaped.
void appendEscaped(std::string& shown, const std::string& text, size_t indent,
                   bool lineFeedsStartLines) {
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
}

// "name[pid]", and " uid=N" where asked. Shown, the name is escaped as a text is, a line
// feed as \n: a name never starts a line. The system's log gets it as the sender gave it.
void appendSender(std::string& shown, const Entry& entry, bool escapeName, bool showUid) {
    if (escapeName) {
        appendEscaped(shown, entry.program, 0, false);
    } else {
        shown += entry.program;
    }
    shown += '[';
    if (entry.sender < 0) {
        shown += '?';
    } else {
        appendNumber(shown, entry.sender);
    }
    shown += ']';
    if (!showUid) return;
    shown += " uid=";
    if (entry.uid == static_cast<uid_t>(-1)) {
        shown += '?';
    } else {
        appendNumber(shown, entry.uid);
    }
}

std::string senderOf(const Entry& entry, bool escapeName, bool showUid) {
    std::string sender;
    appendSender(sender, entry, escapeName, showUid);
    return sender;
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
    return reportOf(entry, senderOf(entry, false, false));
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

Priority priorityOf(const Entry& entry) {
    if (isReport(entry)) return Priority::kWarning;
    switch (levelOf(entry.text)) {
        case TextLevel::kError:
            return Priority::kError;
        case TextLevel::kWarn:
            return Priority::kWarning;
        case TextLevel::kInfo:
            return Priority::kInfo;
        case TextLevel::kNone:
            break;
    }
    return Priority::kNotice;
}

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

namespace {

// Writes value as width digits, zeros in front.
char* putDigits(char* at, long value, int width) {
    for (int digit = width - 1; digit >= 0; --digit) {
        at[digit] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

namespace {

void appendTime(std::string& shown, const Entry& entry, TimeFormat format) {
    char time[96];
    const long milliseconds = entry.when.tv_nsec / 1'000'000;
    if (format == TimeFormat::kElapsed) {
        const int length = std::snprintf(time, sizeof time, "%lld.%06ld",
                                         static_cast<long long>(entry.elapsed.tv_sec),
                                         entry.elapsed.tv_nsec / 1000);
        shown.append(time, static_cast<size_t>(length));
        return;
    }
    const tm& local = localTimeOf(entry.when.tv_sec);
    char* at = time;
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
    shown.append(time, at);
}

}  // namespace

std::string formatTime(const Entry& entry, TimeFormat format) {
    std::string shown;
    appendTime(shown, entry, format);
    return shown;
}

void appendEntry(std::string& shown, const Entry& entry, TimeFormat format, bool colour,
                 bool showUid) {
    if (isReport(entry)) {
        if (colour) shown += kDim;
        appendTime(shown, entry, format);
        if (colour) shown += kPlain;
        shown += ' ';
        if (colour) shown += kYellow;
        shown += reportOf(entry, senderOf(entry, true, showUid));
        if (colour) shown += kPlain;
        shown += '\n';
        return;
    }
    if (colour) shown += kDim;
    const size_t headerStart = shown.size();
    appendTime(shown, entry, format);
    shown += ' ';
    appendSender(shown, entry, true, showUid);
    // Further lines start under the text, past the header and its blank.
    const size_t indent = shown.size() - headerStart + 1;
    if (colour) shown += kPlain;
    shown += ' ';
    const TextLevel level = colour ? levelOf(entry.text) : TextLevel::kNone;
    const char* textColour = level == TextLevel::kWarn    ? kYellow
                             : level == TextLevel::kError ? kRed
                                                          : nullptr;
    if (textColour != nullptr) shown += textColour;
    appendEscaped(shown, entry.text, indent, true);
    if (entry.cut) shown += " [cut]";
    if (entry.timeIsArrival) shown += " [arrival time]";
    if (textColour != nullptr) shown += kPlain;
    shown += '\n';
}

}  // namespace daridav::debugview
