// The scenario host's own files among the library's descriptors: a host that closes
// numbers it does not own, or takes them over, and then checks that its files stayed its;
// and a count of the descriptors open, for what the library must not leave behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scenario_host/host.h"

namespace scenario {
namespace {

struct HostFile {
    std::string path;
    int fd;
    int lines;  // written by the host
};

std::vector<HostFile> hostFiles;

std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Opened with the lowest numbers free, as a host's files are: those the library just lost.
void openHostFiles(int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        const std::string path = prefix + "." + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) fail("cannot open " + path);
        hostFiles.push_back({path, fd, 0});
    }
}

void dupHostFileOver(const std::string& path) {
    if (hostFiles.empty()) fail("no host file");
    const std::vector<int> taken = descriptorsOpenOn(path);
    if (taken.empty()) fail(path + " is not open");
    for (const int fd : taken) {
        if (dup2(hostFiles.front().fd, fd) < 0) fail("dup2 failed");
    }
}

// Each file of the host's is still open under its number, takes the host's writes, and
// holds nothing but them.
void expectHostFilesIntact() {
    for (HostFile& file : hostFiles) {
        struct stat byNumber {};
        struct stat byPath {};
        if (fstat(file.fd, &byNumber) != 0 || stat(file.path.c_str(), &byPath) != 0 ||
            byNumber.st_ino != byPath.st_ino || byNumber.st_dev != byPath.st_dev) {
            fail(file.path + " is no longer open under its number");
        }
        if (write(file.fd, "host\n", 5) != 5) fail("cannot write " + file.path);
        ++file.lines;
        std::string expected;
        for (int line = 0; line < file.lines; ++line) expected += "host\n";
        const std::string content = readWholeFile(file.path);
        if (content != expected) fail(file.path + " holds \"" + content + "\"");
    }
}

// The host's own connected sockets, put over the library's channel sockets with dup2, and
// their other ends, which must never receive a text of ours.
std::vector<int> hostSocketsOtherEnds;

void dupHostSocketsOverTheChannel() {
    for (const auto& [fd, target] : openDescriptorTargets()) {
        if (target.rfind("socket:", 0) != 0) continue;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
        if (dup2(pair[0], fd) < 0) fail("dup2 failed");
        close(pair[0]);
        hostSocketsOtherEnds.push_back(pair[1]);
    }
    if (hostSocketsOtherEnds.empty()) fail("no socket of the library's to take");
}

void expectHostSocketsUntouched() {
    for (const int end : hostSocketsOtherEnds) {
        char packet[4096];
        const ssize_t got = recv(end, packet, sizeof packet, MSG_DONTWAIT);
        if (got >= 0) fail("the host's socket got \"" + std::string(packet, got) + "\"");
    }
}

// How many descriptors were open at "remember-descriptors".
int descriptorsRemembered = -1;

}  // namespace

const CommandTable& hostFileCommands() {
    static const auto* const table = new CommandTable{
        {"close-descriptors-from-3",
         {0,
          [](const Arguments&) {
              if (close_range(3, ~0U, 0) != 0) fail("close_range failed");
          }}},
        {"open-host-files", {2, [](const Arguments& a) { openHostFiles(std::stoi(a[0]), a[1]); }}},
        {"dup-host-file-over", {1, [](const Arguments& a) { dupHostFileOver(a[0]); }}},
        {"expect-host-files-intact", {0, [](const Arguments&) { expectHostFilesIntact(); }}},
        {"dup-host-sockets-over-the-channel",
         {0, [](const Arguments&) { dupHostSocketsOverTheChannel(); }}},
        {"expect-host-sockets-untouched",
         {0, [](const Arguments&) { expectHostSocketsUntouched(); }}},
        {"remember-descriptors",
         {0, [](const Arguments&) { descriptorsRemembered = openDescriptors(); }}},
        {"expect-descriptors-as-remembered",
         {0,
          [](const Arguments&) {
              const int open = openDescriptors();
              if (open != descriptorsRemembered) {
                  fail(std::to_string(open) + " descriptors open, " +
                       std::to_string(descriptorsRemembered) + " before");
              }
          }}},
    };
    return *table;
}

}  // namespace scenario
