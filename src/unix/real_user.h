// The person who started a host that holds rights of its own: a setuid or setgid program,
// or one the kernel otherwise marked AT_SECURE. What the host starts on that person's behalf
// runs with their ids, not the program's.
#pragma once

#include <optional>

#include "unix/child_process.h"

namespace daridav::platform {

// The real user's ids, with their supplementary groups where the host may set them; nothing
// where the host runs with its user's rights alone (its real, effective and saved ids agree).
std::optional<UserIds> realUserOfAPrivilegedHost();

}  // namespace daridav::platform
