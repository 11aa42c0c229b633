#!/usr/bin/env python3
"""A Python host: binds the library with ctypes and logs from several threads.

Usage: python_host.py [LIBRARY [LOG]], by default libdaridav.so.1 and python-host.log.html.

The format is printf's, so an arbitrary text must never be the format: a "%" in it would
make printf read arguments that are not there. Pass it through "%s" instead.
"""
import ctypes
import sys
import threading

library_path = sys.argv[1] if len(sys.argv) > 1 else "libdaridav.so.1"
log_path = sys.argv[2] if len(sys.argv) > 2 else "python-host.log.html"

daridav = ctypes.CDLL(library_path)
daridav.InitLogFile.argtypes = [ctypes.c_char_p]
daridav.InitLogFile.restype = ctypes.c_int32
daridav.ShowLogFile.restype = ctypes.c_ssize_t
for name in ("LogMessage", "LogInfo", "LogWarn", "LogError"):
    getattr(daridav, name).restype = None  # variadic: each argument is given its C type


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
