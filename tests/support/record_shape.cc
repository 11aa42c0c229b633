/*
 * Checks the form of a date field and loads whole files in binary, so that line endings survive.
 */
#include "support/record_shape.h"

#include <fstream>
#include <sstream>

namespace daridav::test {

// Only the form counts, not the ranges: "9999-99-99  99:99:99" passes, while a field cut short
// fails by its size.
bool looksLikeRecordDateTime(const std::string& field) {
    const std::string shape = "dddd-dd-dd  dd:dd:dd";
    if (field.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = field[i] >= '0' && field[i] <= '9';
        if (shape[i] == 'd' ? !digit : field[i] != shape[i]) return false;
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace daridav::test
