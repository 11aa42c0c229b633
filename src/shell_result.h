// The values ShowLogFile returns, those of the Windows shell's "open": above 32 on success,
// a small error code otherwise.
#pragma once

#include <cstdint>

namespace daridav {

enum ShellResult : intptr_t {
    kShellFileNotFound = 2,    // SE_ERR_FNF
    kShellPathNotFound = 3,    // SE_ERR_PNF
    kShellOutOfMemory = 8,     // SE_ERR_OOM
    kShellOpenerFailed = 29,   // SE_ERR_DDEFAIL: the program that was to open it failed
    kShellNoAssociation = 31,  // SE_ERR_NOASSOC
    kShellOpened = 42,         // any value above 32 means success; this is the one the shell uses
};

}  // namespace daridav
