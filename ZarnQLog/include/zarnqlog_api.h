/*
 * zarnqlog_api.h -- the published interface of the ZarnQLog library.
 *
 * This header is the whole interface a host program sees: six C functions.
 * It needs nothing but C and can be included from C and C++.
 *
 * Strings: every const char* argument is NUL-terminated UTF-8; a null
 * pointer is taken as the empty string. The library keeps no pointer to a
 * caller's buffer after a call returns.
 *
 * Threads: every function is safe to call from any thread. Registration and
 * the hand-over of records share one lock inside the library; the records of
 * one channel are written one at a time, in the order of their calls, while
 * different channels write at once. WriteFileLog has a lock of its own.
 *
 * The log root is fixed when the library is loaded: the folder "Log" beside
 * the host's executable (the Qt application directory when the host has
 * created its Qt application object before loading the library), or the
 * folder the environment variable ZARNQLOG_LOG_DIR names.
 */
#ifndef ZARNQLOG_API_H
#define ZARNQLOG_API_H

/* The library's version; the build checks it against the project's. */
#define ZARNQLOG_VERSION_MAJOR 1
#define ZARNQLOG_VERSION_MINOR 0
#define ZARNQLOG_VERSION_PATCH 0
#define ZARNQLOG_VERSION_STRING "1.0.0"

/* ---- Platform layer: export macro and calling convention ---------------- */
/* Both may be predefined by the includer. On Windows the functions are
 * exported by plain name with the cdecl convention (ZarnQLog.def gives the
 * ordinals 1 GetDebug ... 6 WriteLog); elsewhere they are the only default-
 * visibility symbols of the shared object. */
#ifndef ZQL_CALL
#  if defined(_WIN32)
#    define ZQL_CALL __cdecl
#  else
#    define ZQL_CALL
#  endif
#endif

#ifndef ZQL_API
#  if defined(_WIN32)
#    if defined(ZARNQLOG_BUILDING)
#      define ZQL_API __declspec(dllexport)
#    else
#      define ZQL_API __declspec(dllimport)
#    endif
#  elif defined(__GNUC__) || defined(__clang__)
#    define ZQL_API __attribute__((visibility("default")))
#  else
#    define ZQL_API
#  endif
#endif
/* ------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Record types, the nLogType argument of WriteLog. Any other value is
 * accepted and written to the operation log like ZQL_LOG_ALL. */
enum {
    ZQL_LOG_ALL      = 0, /* operation log, no marker                       */
    ZQL_LOG_DEBUG    = 1, /* debug log (or the operation log when merged)    */
    ZQL_LOG_ERROR    = 2, /* operation log and the channel's error log       */
    ZQL_LOG_FILE     = 3, /* operation log, no marker                        */
    ZQL_LOG_OPERATOR = 4, /* operation log                                   */
    ZQL_LOG_KEYDOWN  = 5, /* operation log                                   */
    ZQL_LOG_COMMON   = 6  /* operation log                                   */
};

/* Registers the channel szLogName with the file-naming variant configured
 * in Debug.ini ([system] ServerLog, 0 when absent). Names are compared
 * case-sensitively; registering a name again changes nothing.
 * Returns 1, always. */
ZQL_API int ZQL_CALL Initial(const char *szLogName);

/* Registers the channel szLogName with the given variant: 0 the normal
 * variant (one file per channel and day), any other value the timed variant
 * (files named with the time they were begun). A name already registered
 * keeps its first variant.
 * Returns 1 when the channel exists afterwards, 0 when no channel object
 * could be created. */
ZQL_API int ZQL_CALL InitialEx(const char *szLogName, int nServerLog);

/* Writes one record of type nLogType with the text szLog to the channel
 * szLogName, flushed to the operating system before the call returns.
 * Returns 1 when every file the record was routed to took its line, when the
 * record was dropped on purpose (a debug record while Debug.ini switches
 * debug records off) and when no channel has that name (nothing is written);
 * 0 when a file the record was routed to could not be opened or written. */
ZQL_API int ZQL_CALL WriteLog(const char *szLogName, int nLogType, const char *szLog);

/* Appends one time-stamped line with the text szLog to the file szFilePath
 * (relative paths count from the current directory; the folder must exist).
 * A file of 10 MiB or more is emptied first.
 * Returns 1 when the line was written and flushed, 0 when the file could not
 * be opened or the line could not be written. */
ZQL_API int ZQL_CALL WriteFileLog(const char *szFilePath, const char *szLog);

/* Returns the [system] Debug value of Debug.ini as stored (0 without the
 * file or the key; any integer, e.g. 5 or -1, is returned unchanged). */
ZQL_API int ZQL_CALL GetDebug(void);

/* Copies the [system] LocalIP text of Debug.ini, as UTF-8, into szIP, a
 * buffer of nsize bytes, followed by a terminating NUL.
 * Returns -1 when nsize is 0 or negative, -2 when szIP is null, 0 when no
 * address is configured, -3 when the buffer is too small (the UTF-8 text
 * must be strictly shorter than nsize), and 1 when it was copied. The buffer
 * is left untouched on every result but 1. */
ZQL_API int ZQL_CALL GetLocalIPFromIni(char *szIP, int nsize);

#ifdef __cplusplus
}
#endif

#endif /* ZARNQLOG_API_H */
