// The desktop's "open" is the shell's, and its answer goes back to the host unchanged:
// above 32 on success, an SE_ERR_ code otherwise.
#include <windows.h>
// Needs windows.h before it.
#include <shellapi.h>

#include "platform.h"

namespace daridav::platform {

intptr_t openDocument(const char* path) noexcept {
    // No owner window for whatever the shell shows, no parameters, no working folder.
    return reinterpret_cast<intptr_t>(
        ::ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL));
}

}  // namespace daridav::platform
