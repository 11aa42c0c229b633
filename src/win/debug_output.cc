// The echo goes to the debugger's output channel, as a debugger or DebugView shows it.
#include <windows.h>

#include "platform.h"

namespace daridav::platform {

// The debugger stamps what it receives itself.
void outputDebugString(const char* text, const channel::LoggedTime&) noexcept {
    ::OutputDebugStringA(text);
}

// OutputDebugStringA drops nothing that it could report, and holds nothing of ours between
// calls.
void reportDroppedEchoes() noexcept {}
void forgetTheParentsEchoes() noexcept {}
void closeDebugChannel() noexcept {}

}  // namespace daridav::platform
