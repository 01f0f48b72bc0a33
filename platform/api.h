/*
** Tovel's own small Win32-style layer: the types, constants and calls that the
** application and the parameter files are written against. Linux has none of
** these, so this header declares exactly the subset the program uses, under
** the names, types and numeric values that the calling code expects.
**
** The clock services live in clock.cpp; the window and control model, the
** message boxes and the kernel services (current directory, file
** enumeration) in the rest of platform/.
*/
#ifndef TOVEL_PLATFORM_API_H
#define TOVEL_PLATFORM_API_H

#include <cstdint>

/* ---- Basic types ------------------------------------------------------- */

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef WORD ATOM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ---- Time -------------------------------------------------------------- */

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME *LPSYSTEMTIME;

/* Milliseconds since the program started; 1000 ticks a second. */
DWORD GetTickCount(void);
/* The local date and time of this moment. */
void GetLocalTime(LPSYSTEMTIME time);

#endif /* TOVEL_PLATFORM_API_H */
