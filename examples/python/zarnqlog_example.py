#!/usr/bin/env python3
"""A Python host using ctypes.

Python has no Qt application object, so the library takes the folder of the
running executable -- the Python interpreter itself, with symbolic links
resolved (for instance /usr/bin/python3 -> /usr/bin/python3.11 gives
/usr/bin/) -- and writes its log tree to /usr/bin/Log/. That folder is
usually not writable, and then every WriteLog returns 0. Name the log
folder in ZARNQLOG_LOG_DIR:

    ZARNQLOG_LOG_DIR=/tmp/pylog python3 zarnqlog_example.py /usr/local/lib/libZarnQLog.so.1

or run a copy of the interpreter placed in a folder of your own (its log
tree lands there; a virtual environment created with --copies does too):

    mkdir -p /tmp/pyhost && cp "$(python3 -c 'import os,sys;print(os.path.realpath(sys.executable))')" /tmp/pyhost/python3
    /tmp/pyhost/python3 zarnqlog_example.py /usr/local/lib/libZarnQLog.so.1

Usage: zarnqlog_example.py [LIBRARY]   (default: libZarnQLog.so.1 from the loader's path)
"""
import ctypes
import os
import sys

ZQL_LOG_ERROR, ZQL_LOG_OPERATOR, ZQL_LOG_COMMON = 2, 4, 6


def load(path):
    lib = ctypes.CDLL(path)
    lib.Initial.argtypes = [ctypes.c_char_p]
    lib.InitialEx.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.WriteLog.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]
    lib.WriteFileLog.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.GetDebug.argtypes = []
    lib.GetLocalIPFromIni.argtypes = [ctypes.c_char_p, ctypes.c_int]
    for fn in (lib.Initial, lib.InitialEx, lib.WriteLog, lib.WriteFileLog,
               lib.GetDebug, lib.GetLocalIPFromIni):
        fn.restype = ctypes.c_int
    return lib


def main():
    lib = load(sys.argv[1] if len(sys.argv) > 1 else "libZarnQLog.so.1")
    # ZARNQLOG_LOG_DIR, when set, names the folder that takes the place of
    # <folder of the interpreter>/Log.
    app_dir = os.path.dirname(os.path.realpath(sys.executable))
    print("log tree:", os.environ.get("ZARNQLOG_LOG_DIR") or os.path.join(app_dir, "Log"))

    # Texts are passed as UTF-8 bytes.
    lib.InitialEx(b"PyHost", 0)
    rc = lib.WriteLog(b"PyHost", ZQL_LOG_OPERATOR, "operator pressed Start".encode())
    rc &= lib.WriteLog(b"PyHost", ZQL_LOG_COMMON, "普通 record from Python".encode())
    rc &= lib.WriteLog(b"PyHost", ZQL_LOG_ERROR, b"an error, also in Log/PyHost_Error.log")

    buf = ctypes.create_string_buffer(64)
    print("GetDebug() =", lib.GetDebug())
    print("GetLocalIPFromIni() =", lib.GetLocalIPFromIni(buf, len(buf)), buf.value.decode())
    print("WriteLog:", "all written" if rc else "a write failed")
    return 0 if rc else 1


if __name__ == "__main__":
    sys.exit(main())
