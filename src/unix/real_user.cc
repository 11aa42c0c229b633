#include "unix/real_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <vector>

namespace daridav::platform {
namespace {

// The groups the user database gives the user, or the user's own group alone for a uid it
// does not know: never those the program may have taken on for itself.
std::vector<gid_t> supplementaryGroupsOf(uid_t uid, gid_t gid) {
    std::vector<char> text(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) {
        return {gid};
    }
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) return {gid};
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

}  // namespace

std::optional<UserIds> realUserOfAPrivilegedHost() {
    uid_t realUid, effectiveUid, savedUid;
    gid_t realGid, effectiveGid, savedGid;
    (void)::getresuid(&realUid, &effectiveUid, &savedUid);  // fails only for bad pointers
    (void)::getresgid(&realGid, &effectiveGid, &savedGid);
    const bool idsAgree = realUid == effectiveUid && realUid == savedUid &&
                          realGid == effectiveGid && realGid == savedGid;
    if (idsAgree && ::getauxval(AT_SECURE) == 0) {
        return std::nullopt;
    }
    UserIds user;
    user.uid = realUid;
    user.gid = realGid;
    // An exec never changes the supplementary groups: a program whose effective user is
    // not root still has its user's own, and could not set others.
    user.setsGroups = effectiveUid == 0;
    if (user.setsGroups) user.groups = supplementaryGroupsOf(realUid, realGid);
    return user;
}

}  // namespace daridav::platform
