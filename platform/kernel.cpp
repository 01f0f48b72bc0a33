/*
** Kernel services: the current directory and file enumeration by wildcard.
** A search reads its directory whole when it starts and hands the matching
** entries out in name order, so the order never depends on the file system's
** own; search handles are numbers from a table, never reused, so a bad or
** closed handle fails cleanly.
*/
#include "platform/api.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FoundEntry {
    std::string Name;
    bool Directory;
    uint64_t Size;
    int64_t WriteTime; /* seconds since 1970 */
    long WriteNanoseconds;
};

struct Search {
    std::vector<FoundEntry> Entries;
    size_t Next;
};

std::map<uintptr_t, Search> Searches;
/* Search handles, like window handles, start far from 0 and -1 and only grow. */
uintptr_t NextSearchValue = 0x5EA0010;

/* Wildcards of a file name: * any run of characters (also none), ? exactly
** one; everything else matches itself, case counting. */
bool MatchesWildcard(const char *pattern, const char *name) {
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            pattern++;
            name++;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}

/* Windows counts time in 100-nanosecond steps since 1601. */
FILETIME ToFileTime(int64_t seconds, long nanoseconds) {
    const int64_t secondsFrom1601To1970 = 11644473600LL;
    uint64_t ticks =
        (uint64_t)(seconds + secondsFrom1601To1970) * 10000000ULL + (uint64_t)(nanoseconds / 100);
    FILETIME t;
    t.dwLowDateTime = (DWORD)(ticks & 0xFFFFFFFFu);
    t.dwHighDateTime = (DWORD)(ticks >> 32);
    return t;
}

void FillFindData(const FoundEntry &e, LPWIN32_FIND_DATAA data) {
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = e.Directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    FILETIME written = ToFileTime(e.WriteTime, e.WriteNanoseconds);
    data->ftCreationTime = written;
    data->ftLastAccessTime = written;
    data->ftLastWriteTime = written;
    data->nFileSizeHigh = e.Directory ? 0 : (DWORD)(e.Size >> 32);
    data->nFileSizeLow = e.Directory ? 0 : (DWORD)(e.Size & 0xFFFFFFFFu);
    memcpy(data->cFileName, e.Name.c_str(), e.Name.size() + 1); /* fits: checked when found */
}

} // namespace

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

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data)
        return INVALID_HANDLE_VALUE;
    const char *namePattern = pattern;
    const char *slash = strrchr(pattern, '/');
    /* Built in one step: GCC 12 warns falsely on assigning a literal after
    ** a range to the same string (-Wrestrict). */
    std::string directory = slash == nullptr   ? std::string(".")
                            : slash == pattern ? std::string("/")
                                               : std::string(pattern, (size_t)(slash - pattern));
    if (slash != nullptr)
        namePattern = slash + 1;
    if (!namePattern[0])
        return INVALID_HANDLE_VALUE;

    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return INVALID_HANDLE_VALUE;
    Search search{{}, 0};
    while (struct dirent *d = readdir(dir)) {
        const char *name = d->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (strlen(name) >= MAX_PATH)
            continue; /* cFileName could not hold it */
        if (!MatchesWildcard(namePattern, name))
            continue;
        FoundEntry e{name, false, 0, 0, 0};
        std::string full = directory + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 || lstat(full.c_str(), &st) == 0) {
            e.Directory = S_ISDIR(st.st_mode);
            e.Size = (uint64_t)st.st_size;
            e.WriteTime = (int64_t)st.st_mtim.tv_sec;
            e.WriteNanoseconds = st.st_mtim.tv_nsec;
        }
        search.Entries.push_back(std::move(e));
    }
    closedir(dir);
    if (search.Entries.empty())
        return INVALID_HANDLE_VALUE;
    std::sort(search.Entries.begin(), search.Entries.end(),
              [](const FoundEntry &a, const FoundEntry &b) { return a.Name < b.Name; });

    FillFindData(search.Entries[0], data);
    search.Next = 1;
    uintptr_t value = NextSearchValue;
    NextSearchValue += 16;
    Searches.emplace(value, std::move(search));
    return reinterpret_cast<HANDLE>(value);
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
    auto it = Searches.find(reinterpret_cast<uintptr_t>(search));
    if (it == Searches.end() || !data)
        return FALSE;
    Search &s = it->second;
    if (s.Next >= s.Entries.size())
        return FALSE;
    FillFindData(s.Entries[s.Next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    return Searches.erase(reinterpret_cast<uintptr_t>(search)) ? TRUE : FALSE;
}
