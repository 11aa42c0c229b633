// The values ShowLogFile returns, named in the public header: those of the Windows shell's
// "open", above 32 on success, a small error code otherwise.
#pragma once

#include <cstdint>

#include "daridav.h"

namespace daridav {

enum ShellResult : intptr_t {
    kShellFileNotFound = DARIDAV_SHOW_FILE_NOT_FOUND,   // SE_ERR_FNF
    kShellPathNotFound = DARIDAV_SHOW_PATH_NOT_FOUND,   // SE_ERR_PNF
    kShellAccessDenied = DARIDAV_SHOW_ACCESS_DENIED,    // SE_ERR_ACCESSDENIED
    kShellOutOfMemory = DARIDAV_SHOW_OUT_OF_MEMORY,     // SE_ERR_OOM
    kShellOpenerFailed = DARIDAV_SHOW_OPENER_FAILED,    // SE_ERR_DDEFAIL
    kShellNoAssociation = DARIDAV_SHOW_NO_ASSOCIATION,  // SE_ERR_NOASSOC
    // The Windows shell returns any value above 32 on success; this is the one of ours.
    kShellOpened = DARIDAV_SHOW_OPENED,
};

}  // namespace daridav
