#!/usr/bin/env python3
"""A Python host: binds the library with ctypes and logs from several threads.

From the project's root, after a build: python3 examples/python_host.py build/libdaridav.so.1
Installed, the library is found by its name alone: python3 examples/python_host.py

The format is printf's, so an arbitrary text must never be the format: a "%" in it would
make printf read arguments that are not there. Pass it through "%s" instead.
"""
import argparse
import ctypes
import sys
import threading

arguments = argparse.ArgumentParser(
    description="Logs 14 records from four threads through libdaridav, bound with ctypes.")
arguments.add_argument("library", nargs="?", default="libdaridav.so.1",
                       help="the library's path, or its name for the loader to find "
                            "(default: %(default)s)")
arguments.add_argument("log", nargs="?", default="python-host.log.html",
                       help="the log file to append to (default: %(default)s)")
options = arguments.parse_args()
library_path = options.library
log_path = options.log

try:
    daridav = ctypes.CDLL(library_path)
except OSError as error:
    arguments.print_usage(sys.stderr)
    sys.exit(f"python_host.py: cannot load {library_path} ({error}); give the library's "
             "path, such as build/libdaridav.so.1 after a build")
daridav.InitLogFile.argtypes = [ctypes.c_char_p]
daridav.InitLogFile.restype = ctypes.c_int32
daridav.ShowLogFile.restype = ctypes.c_ssize_t
for name in ("LogMessage", "LogInfo", "LogWarn", "LogError"):
    # The format is bytes: a str is refused rather than passed as a wide string, of which
    # C would read only the first character. The values after it are variadic: each is
    # given its C type.
    getattr(daridav, name).argtypes = [ctypes.c_char_p]
    getattr(daridav, name).restype = None


def log_text(call, text):
    """Logs an arbitrary text, percent signs and all, safely."""
    call(b"%s", text.encode("utf-8"))


def worker(number):
    for step in range(1, 4):
        log_text(daridav.LogInfo, f"worker {number}: step {step} of 3, 100% done")


daridav.InitLogFile(log_path.encode())
daridav.LogMessage(b"python host started, %d workers", ctypes.c_int(4))
threads = [threading.Thread(target=worker, args=(number,)) for number in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
log_text(daridav.LogWarn, "a text with %s and %n in it stays as it is")
daridav.DeInitLogFile()
print(f"wrote 14 records to {log_path}")
