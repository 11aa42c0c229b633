/* daridav: a small logging library that appends HTML-styled records to one log file.
 *
 * Call InitLogFile once before anything logs, log from any threads, then DeInitLogFile
 * once the last message call has returned. Unloading the library or exiting the process
 * closes the log too. Strings are NUL-terminated 8-bit strings, used byte for byte. */
#ifndef DARIDAV_H
#define DARIDAV_H

#include <stdint.h>

#if defined(__GNUC__)
#define DARIDAV_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define DARIDAV_PRINTF_FORMAT
#endif

/* None of the seven lets an exception out, and each leaves errno as it found it. */
#if defined(__cplusplus)
#define DARIDAV_NOEXCEPT noexcept
#else
#define DARIDAV_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens (creating or appending to) the log file at path. Always returns 1: a file that
 * cannot be opened only means that records are dropped. A null path is such a path, and
 * leaves no path stored for ShowLogFile. Never blocks: a FIFO that nobody reads is not
 * opened. */
int32_t InitLogFile(const char* path) DARIDAV_NOEXCEPT;

/* printf-style messages, each appended as one record and echoed to the debug channel.
 * LogMessage adds no tag; the others prefix "[INFO] ", "[WARN] " and "[ERR!] ". The
 * finished text is cut at 2047 characters. A null format logs the tag alone. */
void LogMessage(const char* format, ...) DARIDAV_NOEXCEPT DARIDAV_PRINTF_FORMAT;
void LogInfo(const char* format, ...) DARIDAV_NOEXCEPT DARIDAV_PRINTF_FORMAT;
void LogWarn(const char* format, ...) DARIDAV_NOEXCEPT DARIDAV_PRINTF_FORMAT;
void LogError(const char* format, ...) DARIDAV_NOEXCEPT DARIDAV_PRINTF_FORMAT;

/* Asks the desktop (xdg-open) to open the most recent log file with its associated program,
 * waiting at most about two seconds for the outcome. Works before InitLogFile (an empty path)
 * and after DeInitLogFile (the last path). Returns, as the Windows shell's "open" does:
 *   above 32  opened, or the opener is still running after the wait
 *   2         the file does not exist, or no path is stored (none given, or a null one)
 *   3         the path given to InitLogFile was too long to store (260 characters or more)
 *   8         no process could be started
 *   29        the opener failed otherwise
 *   31        no program was found to open it, or no opener is on PATH */
intptr_t ShowLogFile(void) DARIDAV_NOEXCEPT;

/* Closes the log file; the path stays stored for ShowLogFile. Safe to call when no log is
 * open. */
void DeInitLogFile(void) DARIDAV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
