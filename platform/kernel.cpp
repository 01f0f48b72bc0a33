/*
** Kernel services: the current directory, got and set. (The program finds
** its parameter files with the standard library's directory iteration.)
*/
#include "platform/api.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::vector<char> path(PATH_MAX + 1);
    while (!getcwd(path.data(), path.size())) {
        if (errno != ERANGE || path.size() > (1u << 20))
            return 0;
        path.resize(path.size() * 2);
    }
    size_t length = strlen(path.data());
    if (!buffer || bufferLength <= length)
        return (DWORD)(length + 1); /* the size needed, with the terminating zero */
    memcpy(buffer, path.data(), length + 1);
    return (DWORD)length;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!path || !path[0])
        return FALSE;
    return chdir(path) == 0 ? TRUE : FALSE;
}
