/*
** The open-file dialog: the view asks the user, the core fills in the
** caller's structure (the path, the offsets of the name and its extension)
** and changes the current directory to the file's directory unless asked
** not to.
*/
#include "platform/core.h"
#include "platform/view_interface.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

DWORD LastDialogError = 0;

std::string CurrentDirectory(void) {
    char buffer[4096];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    return (n > 0 && n < sizeof buffer) ? std::string(buffer) : std::string("/");
}

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog) {
    LastDialogError = 0;
    if (!dialog || dialog->lStructSize < offsetof(OPENFILENAMEA, pvReserved)) {
        LastDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!dialog->lpstrFile || dialog->nMaxFile == 0) {
        LastDialogError = CDERR_INITIALIZATION;
        return FALSE;
    }

    OpenFileRequest request;
    request.Owner = dialog->hwndOwner;
    request.Title = dialog->lpstrTitle ? dialog->lpstrTitle : "Open";
    request.InitialDir = dialog->lpstrInitialDir && dialog->lpstrInitialDir[0]
                             ? dialog->lpstrInitialDir
                             : CurrentDirectory();
    if (const char *f = dialog->lpstrFilter) {
        /* Pairs of texts, each ended by a zero, the list by an empty text. */
        while (*f) {
            std::string name = f;
            f += name.size() + 1;
            std::string pattern = f;
            f += pattern.size() + 1;
            request.Filters.emplace_back(name, pattern);
            if (pattern.empty())
                break;
        }
    }
    request.FilterIndex = dialog->nFilterIndex > 0 ? (int)dialog->nFilterIndex - 1 : 0;
    if (request.FilterIndex >= (int)request.Filters.size())
        request.FilterIndex = 0;
    request.Flags = dialog->Flags;

    bool ownerWasEnabled = dialog->hwndOwner && IsWindowEnabled(dialog->hwndOwner);
    if (ownerWasEnabled)
        EnableWindow(dialog->hwndOwner, FALSE);
    std::string path;
    bool chosen = CurrentView()->ChooseOpenFile(request, &path);
    if (ownerWasEnabled && IsWindow(dialog->hwndOwner))
        EnableWindow(dialog->hwndOwner, TRUE);
    if (!chosen)
        return FALSE;

    /* A relative answer is taken from the initial directory. */
    if (path.empty() || path[0] != '/')
        path = request.InitialDir + (request.InitialDir.ends_with('/') ? "" : "/") + path;
    if ((dialog->Flags & OFN_FILEMUSTEXIST) && !IsRegularFile(path)) {
        LastDialogError = FNERR_INVALIDFILENAME;
        return FALSE;
    }
    if (path.size() + 1 > dialog->nMaxFile || path.size() + 1 > 0xFFFF) {
        /* Too long for the caller's buffer: nothing is copied but the size needed. */
        if (dialog->nMaxFile >= 2) {
            WORD needed = (WORD)std::min<size_t>(path.size() + 1, 0xFFFF);
            memcpy(dialog->lpstrFile, &needed, sizeof needed);
        }
        LastDialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    memcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);

    size_t slash = path.rfind('/');
    size_t nameAt = slash + 1;
    dialog->nFileOffset = (WORD)nameAt;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameAt)
        dialog->nFileExtension = (WORD)path.size(); /* no extension: the terminating zero */
    else if (dot + 1 == path.size())
        dialog->nFileExtension = 0; /* the name ends in a dot */
    else
        dialog->nFileExtension = (WORD)(dot + 1);
    if (dialog->lpstrFileTitle && dialog->nMaxFileTitle > 0) {
        std::string name = path.substr(nameAt);
        size_t n = std::min<size_t>(name.size(), dialog->nMaxFileTitle - 1);
        memcpy(dialog->lpstrFileTitle, name.data(), n);
        dialog->lpstrFileTitle[n] = 0;
    }
    dialog->Flags &= ~(DWORD)OFN_READONLY;

    if (!(dialog->Flags & OFN_NOCHANGEDIR)) {
        std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
        SetCurrentDirectoryA(directory.c_str());
    }
    return TRUE;
}

DWORD CommDlgExtendedError(void) {
    return LastDialogError;
}
