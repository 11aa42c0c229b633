// The echo goes to the debugger's output channel, as a debugger or DebugView shows it.
#include <windows.h>

#include "platform.h"

namespace daridav::platform {

void outputDebugString(const char* text) noexcept {
    ::OutputDebugStringA(text);
}

// OutputDebugStringA holds nothing of ours between calls.
void closeDebugChannel() noexcept {}

}  // namespace daridav::platform
