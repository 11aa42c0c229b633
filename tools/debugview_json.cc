#include "debugview_json.h"

#include <cstdio>

#include "utf8.h"

namespace daridav::debugview {
namespace {

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xc3 is negative and would pass the test for below
        // 0x20, so the range tests use the unsigned value.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;  // valid UTF-8 passes as it is
        }
    }
    return quoted + "\"";
}

std::string jsonBytes(const std::string& text) {
    std::string array = "[";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0) array += ',';
        array += std::to_string(static_cast<unsigned char>(text[i]));
    }
    return array + "]";
}

std::string jsonText(const std::string& text) {
    return isValidUtf8(text) ? jsonString(text) : jsonBytes(text);
}

}  // namespace

std::string jsonEntry(const Entry& entry) {
    std::string line = "{\"time\":\"" + formatTime(entry, TimeFormat::kIso) + "\"";
    line += ",\"pid\":" + (entry.sender < 0 ? std::string("null") : std::to_string(entry.sender));
    line += ",\"uid\":" +
            (entry.uid == static_cast<uid_t>(-1) ? std::string("null") : std::to_string(entry.uid));
    line +=
        ",\"program\":" + (entry.program == "?" ? std::string("null") : jsonText(entry.program));
    if (entry.dropped > 0) {
        return line + ",\"dropped\":" + std::to_string(entry.dropped) + "}\n";
    }
    if (entry.malformed > 0) {
        return line + ",\"malformed\":" + std::to_string(entry.malformed) + "}\n";
    }
    if (entry.timeIsArrival) line += ",\"arrival_time\":true";
    const char* level = levelName(levelOf(entry.text));
    line += ",\"level\":" + (level == nullptr ? std::string("null") : jsonString(level));
    line += ",\"text\":" + jsonText(entry.text);
    line += entry.cut ? ",\"cut\":true}\n" : ",\"cut\":false}\n";
    return line;
}

}  // namespace daridav::debugview
