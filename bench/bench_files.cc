#include "bench_files.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace daridav::bench {
namespace {

const std::string& runFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "daridav-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for the benchmarks' files");
        }
        return pattern;
    }();
    return folder;
}

}  // namespace

std::string benchFile(const std::string& name) {
    return runFolder() + "/" + name;
}

void removeBenchFiles() {
    std::error_code ignored;  // nothing is left to do about a folder that will not go
    std::filesystem::remove_all(runFolder(), ignored);
}

}  // namespace daridav::bench
