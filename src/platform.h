// What the facade needs from the operating system, and nothing more. Each backend folder
// provides all of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <log4cpp/FileAppender.hh>
#include <string>

namespace daridav::platform {

// A FileAppender whose records reach the disk with the line ends of a text file on this
// platform, each record in one write. Opening never blocks, its descriptor is never
// inherited by a program the host starts, and no write of it raises a signal in the host.
// A write that finds no room (a pipe whose reader lags) waits for some a bounded time, and
// only while mayWaitForRoom() is true.
log4cpp::FileAppender* newTextFileAppender(const std::string& name, const std::string& fileName,
                                           bool append, mode_t mode, bool (*mayWaitForRoom)());

// Echoes text to the debugger's output channel; dropped when nobody listens. Usable from
// any thread until the process has ended.
void outputDebugString(const char* text) noexcept;

// Asks the desktop to open the document at path with its associated program, and waits a
// bounded time for the outcome. Returns a ShellResult.
intptr_t openDocument(const char* path) noexcept;

// Makes closeLog run when the library is unloaded or the process exits, while log4cpp is
// still alive. Must be called after log4cpp's category hierarchy exists; later calls do
// nothing.
void armUnloadHook(void (*closeLog)());

// Makes the three run around every fork of the process, in the forking thread: before, then
// in the parent or in the child. Later calls do nothing.
void armForkHooks(void (*beforeFork)(), void (*inParent)(), void (*inChild)());

// Keeps the calling thread from being cancelled until resumeCancellation, so that no
// cancellation unwinds through log4cpp; returns what resumeCancellation restores.
int holdOffCancellation() noexcept;
void resumeCancellation(int previous) noexcept;

}  // namespace daridav::platform
