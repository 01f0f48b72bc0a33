/*
** The reason lines. Each looks for one message of the program in the text
** and then at the file, directory or limit it concerns, so that the reason
** is what the system says now, not a guess from the message.
*/
#include "app/shell_reasons.h"

#include "common/escape.h"
#include "common/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the messages of a failed step into extra lines that tell the user the cause and the next
// step. ReasonLines recognizes a message by building it again from its format and the name
// concerned, then calls the helper for that kind of name, which asks the system through stat,
// access or a short open. A helper returns either an empty string or text that ends in a line
// feed, so results can be joined without separators. Names go to the system calls as given and
// pass through Shown only for the text.
std::string Shown(const std::string &name) {
    return Printable(name.c_str(), name.size(), false);
}

// A result longer than 4095 characters is cut by snprintf, which still ends it with a null.
std::string Formatted(const char *format, const std::string &text) {
    char line[4096];
    snprintf(line, sizeof line, format, text.c_str());
    return line;
}

// The message is searched for with the name filled in, so the same message about another file does
// not match.
bool Holds(const std::string &errorText, const char *format, const std::string &text) {
    return errorText.find(Formatted(format, text)) != std::string::npos;
}

bool HoldsText(const std::string &errorText, const char *text) {
    return errorText.find(text) != std::string::npos;
}

/* The directory part of a path: "." when it has none. */
std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the soft limit, the one that open runs into; for a limit of 256 the line has "(ulimit -n
// 256)". The number is left out when the limit is infinite or cannot be read.
std::string LimitLine(void) {
    struct rlimit limit;
    std::string words = "tovel: open files limit";
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        words += " (ulimit -n " + std::to_string((unsigned long long)limit.rlim_cur) + ")";
    return words + " reached; raise it (ulimit -n 1024) or close files\n";
}

// EMFILE is the limit of this process, ENFILE that of the whole system; both get the same line.
bool LimitError(int error) {
    return error == EMFILE || error == ENFILE;
}

/* Why directory cannot take a new file; "" when it can. */
std::string DirectoryReason(const std::string &directory) {
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return "tovel: " + Shown(directory) + ": the directory does not exist\n";
        return "tovel: " + Shown(directory) + ": " + strerror(errno) + "\n";
    }
    if (!S_ISDIR(info.st_mode))
        return "tovel: " + Shown(directory) + ": " + FileKindWords(info.st_mode) +
               ", not a directory\n";
    // Making a name in a directory takes write and search permission on it, so both are asked for.
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        return "tovel: " + Shown(directory) + ": " + strerror(errno) + "\n";
    return "";
}

std::string InputReason(const std::string &path, bool streamHint = true) {
    // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting forever, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is kept at once, because the calls below may change it before strerror needs it.
        const int error = errno;
        if (LimitError(error))
            return LimitLine();
        // ENOENT also comes when a directory on the way is missing, so the directory is looked at
        // before the file itself is blamed.
        if (error == ENOENT) {
            std::string directory = DirectoryReason(DirectoryOf(path));
            if (!directory.empty())
                return directory;
        }
        return "tovel: " + Shown(path) + ": " + strerror(error) + "\n";
    }
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    // A regular file that opens now leaves nothing to explain, and neither does one whose kind
    // fstat cannot tell.
    if (!known || S_ISREG(info.st_mode))
        return "";
    std::string line =
        "tovel: " + Shown(path) + ": " + FileKindWords(info.st_mode) + ", not a file";
    if (streamHint && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)))
        line += "; to sort a stream, give it on standard input with --input -";
    return line + "\n";
}

// Looks through stat and access only: opening the output to test it could wait on a FIFO, and a
// probe must not create or change the file.
std::string OutputReason(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            std::string line =
                "tovel: " + Shown(path) + ": " + FileKindWords(info.st_mode) + ", not a file";
            if (!S_ISDIR(info.st_mode))
                line += "; to write a stream, use --output - and redirect standard output";
            return line + "\n";
        }
        if (access(path.c_str(), W_OK) != 0)
            return "tovel: " + Shown(path) + ": " + strerror(errno) + "\n";
        // Even when the file itself can be written, its directory is still checked for whether it
        // takes new files.
        return DirectoryReason(DirectoryOf(path));
    }
    if (LimitError(errno))
        return LimitLine();
    return DirectoryReason(DirectoryOf(path));
}

/* A name the system gives a process's own descriptors. */
bool NamesADescriptor(const std::string &path) {
    // Only the start is compared, so "/dev/fd/63" matches through "/dev/fd/"; a path shorter than
    // the prefix does not match.
    for (const char *start :
         {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
        if (path.compare(0, strlen(start), start) == 0)
            return true;
    return false;
}

/* What to use instead of a name that is no file. */
const char *StreamHint(bool input) {
    return input ? "to read standard input: --input -" : "to write standard output: --output -";
}

/* A name of a descriptor (/dev/stdout, /dev/fd/63 of a process substitution). */
std::string DescriptorReason(const std::string &path, bool input) {
    struct stat info;
    const bool known = stat(path.c_str(), &info) == 0;
    // stat follows the name to what the descriptor is open on. A regular file there, or a failed
    // stat, gets the general words, since the name is then the only thing to object to.
    const std::string kind = !known || S_ISREG(info.st_mode) ? "a descriptor, not a file name"
                             : S_ISFIFO(info.st_mode)
                                 ? "a pipe, not a file"
                                 : FileKindWords(info.st_mode) + ", not a file";
    return "tovel: " + Shown(path) + ": " + kind + "; " + StreamHint(input) + "\n";
}

/* The rule the name broke, with a name that keeps it. */
std::string DotReason(const std::string &path, bool input) {
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // The suggestion joins the text before the first dot to the text from the last one, so it has
    // exactly one dot: "a.b.csv" gives "a.csv", "report" and "report." give "report.txt", and
    // ".txt" gives "name.txt". The directory part is left out.
    const size_t firstDot = file.find('.'), lastDot = file.rfind('.');
    std::string stem = firstDot == std::string::npos ? file : file.substr(0, firstDot);
    if (stem.empty())
        stem = "name";
    const std::string extension =
        lastDot == std::string::npos || lastDot + 1 == file.size() ? ".txt" : file.substr(lastDot);
    if (!input)
        return "tovel: " + Shown(path) +
               ": an output name needs exactly one dot, before its extension, e.g. " +
               Shown(stem + extension) + "\n";
    if (firstDot == std::string::npos)
        return "tovel: " + Shown(path) + ": an input name needs a dot before its extension, e.g. " +
               Shown(stem + extension) + "\n";
    if (path.size() >= 4)
        return ""; /* a good input name */
    // The name has a dot but the whole path is under 4 characters: for "a.b" the suggestion is
    // "a.txt".
    return "tovel: " + Shown(path) + ": an input name needs at least 4 characters, e.g. " +
           Shown(stem + ".txt") + "\n";
}

/* The name had no dot in its file name, or was too short: it may be no file
** at all. */
std::string NameReason(const std::string &path, bool input) {
    // Comes before stat, because /dev/stdin redirected from a file would show up there as a
    // regular file and get the advice about dots instead.
    if (NamesADescriptor(path))
        return DescriptorReason(path, input);
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::string line =
            "tovel: " + Shown(path) + ": " + FileKindWords(info.st_mode) + ", not a file";
        if (!S_ISDIR(info.st_mode))
            line += std::string("; ") + StreamHint(input);
        return line + "\n";
    }
    return DotReason(path, input);
}

// Gives at most one line, for the first message that matches, and none when the run was not
// started with an entry name. The last two cases also need the parameter file's name.
std::string BatchReason(const std::string &errorText, const ReasonContext &context) {
    const std::string &argument = context.BatchArgument, &file = context.BatchFile;
    if (argument.empty())
        return "";
    if (HoldsText(errorText, BadEntryNameText))
        return "tovel: " + Shown(argument) +
               " is not a saved entry; to sort a file: tovel --sort --input " + Shown(argument) +
               " ... (tovel --help); saved entries: tovel --list\n";
    if (HoldsText(errorText, NoSuchEntryText) && !file.empty())
        return "tovel: " + Shown(file) + " holds no whole entry " + Shown(argument) +
               "; its entries: tovel --list " + Shown(file) + "\n";
    if (HoldsText(errorText, CouldNotOpenSptLoadText) && !file.empty()) {
        // The hint about --input is turned off, because this file holds parameters and is not data
        // to sort.
        std::string why = InputReason(file, false);
        if (why.empty())
            why = "tovel: " + Shown(file) + ": the parameter file cannot be read\n";
        // The line feed that ends why is dropped, so that the advice continues on the same line.
        return why.substr(0, why.size() - 1) + "; saved entries: tovel --list\n";
    }
    return "";
}

} // namespace

std::string FileKindWords(unsigned mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    // Reached only with a mode from lstat, since stat and fstat report the target of a link.
    if (S_ISLNK(mode))
        return "a symbolic link";
    return S_ISREG(mode) ? "a file" : "no file";
}

std::string GroupedCount(unsigned long long value) {
    std::string digits = std::to_string(value), grouped;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes before a digit when the digits from there on are a multiple of three: in
        // 1974 that is i = 1, with 3 digits left. The test of i keeps 123 from starting with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// The checks are independent and add their lines in a fixed order, so one text can yield several
// reasons.
std::string ReasonLines(const std::string &errorText, const ReasonContext &context) {
    std::string lines = BatchReason(errorText, context);
    const std::string &in = context.Input, &out = context.Output;
    if (HoldsText(errorText, SuspiciousInputNameText))
        lines += NameReason(in, true);
    if (HoldsText(errorText, SuspiciousOutputNameText))
        lines += NameReason(out, false);
    // Two formats can report the same failed open; joining them in one condition gives the reason
    // once.
    if (!in.empty() && in != "-" &&
        (Holds(errorText, CouldNotOpenInputFormat, in) ||
         Holds(errorText, RunCouldNotOpenInputFormat, in)))
        lines += InputReason(in);
    /* Only an engine that opens the input by its name on every rank
    ** (tovel-mpi) cannot read standard input. */
    if (in == "-" && Holds(errorText, RunCouldNotOpenInputFormat, in))
        lines += std::string("tovel: ") + program_invocation_short_name +
                 " reads its input from a file on every rank; give it a file that every host "
                 "can read\n";
    if (!out.empty() && out != "-" &&
        (Holds(errorText, CouldNotOpenOutputFormat, out) ||
         Holds(errorText, OutputNotRegularFormat, out)))
        lines += OutputReason(out);
    if (!context.TemporaryDirectory.empty() &&
        (Holds(errorText, CouldNotWriteTemporaryFormat, context.TemporaryDirectory) ||
         Holds(errorText, TemporaryDiskFullFormat, context.TemporaryDirectory)))
        lines += DirectoryReason(context.TemporaryDirectory);
    // The open may succeed by now, so the errno kept from the run also counts. The search avoids a
    // second copy when a check above already added the line.
    if (LimitError(context.OpenError) && lines.find(LimitLine()) == std::string::npos)
        lines += LimitLine();
    return lines;
}
