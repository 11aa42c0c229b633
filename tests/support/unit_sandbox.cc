// Runs a program inside the sandbox that a unit's settings give it, for those settings that
// act on the process itself, as systemd applies them before the exec: the umask, a network
// of its own, the capabilities' bounding set, no new privileges, and a seccomp filter that
// lets through only the allowed system calls, sockets of the allowed families and no memory
// both writable and executable; any other call fails with EPERM.
//   unit_sandbox [--umask MODE] [--private-network] [--capabilities NAME,...]
//                [--address-families NAME,...] [--memory-deny-write-execute]
//                --system-calls NAME,... -- PROGRAM [ARGUMENT...]
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "unit_sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

std::vector<std::string> commaSeparated(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream words(list);
    for (std::string name; std::getline(words, name, ',');) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

int capabilityNumber(const std::string& name) {
    static const std::map<std::string, int> known = {
        {"CAP_SYS_ADMIN", CAP_SYS_ADMIN}, {"CAP_SETUID", CAP_SETUID},
        {"CAP_SETGID", CAP_SETGID},       {"CAP_CHOWN", CAP_CHOWN},
        {"CAP_KILL", CAP_KILL},           {"CAP_NET_ADMIN", CAP_NET_ADMIN}};
    const auto found = known.find(name);
    if (found == known.end()) {
        errno = EINVAL;
        fail("unknown capability " + name);
    }
    return found->second;
}

int addressFamily(const std::string& name) {
    if (name == "AF_UNIX") return AF_UNIX;
    if (name == "AF_INET") return AF_INET;
    if (name == "AF_INET6") return AF_INET6;
    if (name == "AF_NETLINK") return AF_NETLINK;
    errno = EINVAL;
    fail("unknown address family " + name);
}

void keepOnlyCapabilities(const std::vector<std::string>& names) {
    std::set<int> kept;
    for (const std::string& name : names) kept.insert(capabilityNumber(name));
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if (kept.count(capability) == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
            errno != EINVAL) {
            fail("dropping a capability");
        }
    }
}

// A comparison of a call's argument, every field given (libseccomp's SCMP_A0 leaves the
// second datum to the compiler, which Clang warns of).
scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
}

void filterSystemCalls(const std::vector<std::string>& allowed,
                       const std::vector<std::string>& families, bool denyWriteExecute) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) fail("seccomp_init");
    const std::set<std::string> mappings = {"mmap", "mprotect", "pkey_mprotect"};
    for (const std::string& name : allowed) {
        const int call = seccomp_syscall_resolve_name(name.c_str());
        if (call == __NR_SCMP_ERROR) continue;  // not a call of this architecture
        if (name == "socket" && !families.empty()) {
            for (const std::string& family : families) {
                if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                     argument(0, SCMP_CMP_EQ,
                                              static_cast<scmp_datum_t>(addressFamily(family)))) !=
                    0) {
                    fail("a rule for socket");
                }
            }
            continue;
        }
        if (denyWriteExecute && mappings.count(name) != 0) {
            // Writable or executable, never both.
            const scmp_datum_t both = PROT_WRITE | PROT_EXEC;
            for (const scmp_datum_t one :
                 {scmp_datum_t{0}, scmp_datum_t{PROT_WRITE}, scmp_datum_t{PROT_EXEC}}) {
                if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                     argument(2, SCMP_CMP_MASKED_EQ, both, one)) != 0) {
                    fail("a rule for " + name);
                }
            }
            continue;
        }
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) != 0) fail("a rule for " + name);
    }
    if (seccomp_load(filter) != 0) fail("seccomp_load");
    seccomp_release(filter);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> capabilities;
    std::vector<std::string> families;
    std::vector<std::string> systemCalls;
    bool keepCapabilities = true;
    bool privateNetwork = false;
    bool denyWriteExecute = false;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const std::string option = argv[at];
        const bool hasValue = at + 1 < argc;
        if (option == "--umask" && hasValue) {
            ::umask(static_cast<mode_t>(std::strtoul(argv[++at], nullptr, 8)));
        } else if (option == "--private-network") {
            privateNetwork = true;
        } else if (option == "--capabilities" && hasValue) {
            capabilities = commaSeparated(argv[++at]);
            keepCapabilities = false;
        } else if (option == "--address-families" && hasValue) {
            families = commaSeparated(argv[++at]);
        } else if (option == "--memory-deny-write-execute") {
            denyWriteExecute = true;
        } else if (option == "--system-calls" && hasValue) {
            systemCalls = commaSeparated(argv[++at]);
        } else {
            std::fprintf(stderr, "unit_sandbox: unknown option %s\n", option.c_str());
            return 125;
        }
    }
    if (at + 1 >= argc || systemCalls.empty()) {
        std::fprintf(stderr, "unit_sandbox: no program, or no system calls allowed\n");
        return 125;
    }
    if (privateNetwork && ::unshare(CLONE_NEWNET) != 0) fail("a network of its own");
    if (!keepCapabilities) keepOnlyCapabilities(capabilities);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges");
    filterSystemCalls(systemCalls, families, denyWriteExecute);
    ::execvp(argv[at + 1], argv + at + 1);
    fail(std::string("running ") + argv[at + 1]);
}
