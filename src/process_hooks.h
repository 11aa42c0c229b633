// What the library does around the process's forks and end, and its own unload.
#pragma once

namespace daridav {

// Registers the hooks: at load, and again at each InitLogFile, which only retries what
// failed for want of memory.
void armProcessHooks();

// Whether a write that waits for room in a pipe may go on waiting: not once the log is
// being closed or the process forks, so that neither waits for a reader that has stopped.
bool mayWaitForRoom();

}  // namespace daridav
