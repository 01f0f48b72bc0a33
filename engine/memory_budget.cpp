/*
** The memory budget of a run: what the machine, the memory control group and
** the address space limit leave it, and the budget option's sizes.
*/
#include "engine/memory_budget.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <vector>

namespace {

// Stands both for no limit and for a figure that could not be read. Being the largest value, it
// loses to every real limit when the smallest is sought.
const uint64_t NoLimit = UINT64_MAX;

/* The whole of a small file (a /proc or control group file), or false. */
bool ReadSmallFile(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return false;
    text->clear();
    char block[4096];
    size_t n;
    // Files under /proc report a size of 0, so the text is read until fread gives nothing rather
    // than by a length asked for beforehand.
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        text->append(block, n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart. After an
    // error, text keeps what was read until then.
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// The lines without their LF. A final LF adds no empty line, and a last line without one still
// counts: "a\nb" and "a\nb\n" both give two. Empty lines in between are kept.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Unlike SplitLines, this keeps every empty field, so positions stay true: "a,,b" gives three
// fields, and an empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string &line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        if (end == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

/* Whole decimal digits, nothing else, within 64 bits. */
bool ParseDigits(const std::string &text, uint64_t *value) {
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t digit = (uint64_t)(c - '0');
        // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX; a digit 6 is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

/* A "Name:   123 kB" line of /proc/meminfo, in bytes. */
bool MemInfoValue(const std::string &memInfo, const char *name, uint64_t *bytes) {
    const size_t nameLength = strlen(name);
    for (const std::string &line : SplitLines(memInfo)) {
        // The colon must follow the name at once, so a longer name that only begins with it is
        // passed over. The size test comes first to keep the index inside the line.
        if (line.compare(0, nameLength, name) != 0 || line.size() <= nameLength ||
            line[nameLength] != ':')
            continue;
        size_t at = nameLength + 1;
        while (at < line.size() && line[at] == ' ')
            at++;
        size_t end = at;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            end++;
        uint64_t value;
        // The first line with the name decides. Without digits the piece is empty and ParseDigits
        // refuses it; *bytes is then left alone, so callers can set their fallback value
        // beforehand.
        if (!ParseDigits(line.substr(at, end - at), &value))
            return false;
        /* The kernel gives every size here in kibibytes. */
        *bytes = value > UINT64_MAX / 1024 ? UINT64_MAX : value * 1024;
        return true;
    }
    return false;
}

/* mountinfo writes blanks, tabs, newlines and backslashes as \ooo. */
std::string DecodeMountField(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // The first digit stops at 3 so that the value fits a byte: \040 gives 4 * 8 = 32, a
        // blank, and \377 gives 255. A backslash without three such digits after it is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Where a control group hierarchy can be reached in the file system, both fields already decoded
// from their mountinfo form.
struct GroupMount {
    std::string Root;       /* the part of the hierarchy the mount shows */
    std::string MountPoint; /* where it is mounted */
};

/* The mount of the unified hierarchy (memory == false) or of the memory
** controller's own hierarchy. */
bool FindGroupMount(const std::string &mountInfo, bool memory, GroupMount *mount) {
    for (const std::string &line : SplitLines(mountInfo)) {
        std::vector<std::string> fields = SplitFields(line, ' ');
        // A varying number of optional fields stands before the lone "-", so the file system type
        // is found from the dash and not at a fixed index.
        size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-")
            dash++;
        if (dash < 5 || dash + 3 > fields.size())
            continue;
        const std::string &type = fields[dash + 1];
        if (memory) {
            if (type != "cgroup")
                continue;
            bool hasMemory = false;
            for (const std::string &option : SplitFields(fields[dash + 3], ','))
                hasMemory = hasMemory || option == "memory";
            if (!hasMemory)
                continue;
        } else if (type != "cgroup2") {
            continue;
        }
        // Decoded only after the line was split: a blank inside a path is still \040 during the
        // split and cannot break the field in two. The first mount that fits is taken.
        mount->Root = DecodeMountField(fields[3]);
        mount->MountPoint = DecodeMountField(fields[4]);
        return true;
    }
    return false;
}

/* The limit in a control group file: a number of bytes, or "max". */
bool ReadLimitFile(const std::string &path, uint64_t *limit) {
    std::string text;
    if (!ReadSmallFile(path, &text))
        return false;
    // ParseDigits accepts nothing but digits, so the newline that ends the file's value has to go
    // first.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text == "max") {
        *limit = NoLimit;
        return true;
    }
    return ParseDigits(text, limit);
}

/* The smallest limit in the files named by limitNames of the group at
** groupPath and of every group above it, up to the mount's root. */
uint64_t SmallestGroupLimit(const MemorySources &sources, const GroupMount &mount,
                            std::string groupPath, const char *const *limitNames) {
    /* The process's path is given from the hierarchy's root; the mount may
    ** show only a part of it. */
    if (mount.Root != "/" && groupPath.compare(0, mount.Root.size(), mount.Root) == 0)
        groupPath = groupPath.substr(mount.Root.size());
    uint64_t smallest = NoLimit;
    for (;;) {
        // Without this, rfind below would find the trailing slash and the step up would only drop
        // that, visiting the same group twice.
        while (groupPath.size() > 1 && groupPath.back() == '/')
            groupPath.pop_back();
        std::string directory = sources.FileRoot + mount.MountPoint;
        // The hierarchy's root is the mount point itself, so nothing is appended for it.
        if (groupPath != "/" && !groupPath.empty())
            directory += groupPath[0] == '/' ? groupPath : "/" + groupPath;
        // A file that is missing or does not parse sets no limit here, and the walk goes on; the
        // groups above may still have one.
        for (const char *const *name = limitNames; *name != nullptr; name++) {
            uint64_t limit;
            if (ReadLimitFile(directory + "/" + *name, &limit) && limit < smallest)
                smallest = limit;
        }
        // One step up per round: "/a/b" is followed by "/a", then "/", which is the last one read.
        // The walk is needed because a limit on a group also binds every group below it.
        size_t slash = groupPath.rfind('/');
        if (groupPath.empty() || groupPath == "/" || slash == std::string::npos)
            return smallest;
        // A slash at position 0 leaves "/" and not an empty path, so the mount point's own files
        // are read before the loop ends.
        groupPath = slash == 0 ? "/" : groupPath.substr(0, slash);
    }
}

// The tightest memory limit over all hierarchies the process belongs to. A machine may use the
// unified hierarchy and a separate memory controller side by side, so every line is followed and
// the smallest result wins.
uint64_t GroupLimitOf(const MemorySources &sources) {
    // Above memory.high the kernel throttles the group and reclaims its memory, so it counts as a
    // limit just as memory.max does.
    static const char *const unifiedNames[] = {"memory.max", "memory.high", nullptr};
    static const char *const memoryNames[] = {"memory.limit_in_bytes", nullptr};
    uint64_t smallest = NoLimit;
    for (const std::string &line : SplitLines(sources.SelfCgroup)) {
        /* "id:controllers:path"; the path may itself hold colons. */
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        GroupMount mount;
        uint64_t limit = NoLimit;
        // The unified hierarchy's line has id 0 and no controllers, as in "0::/user/job". Any
        // other line matters only when it lists the memory controller, perhaps among several.
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            if (FindGroupMount(sources.MountInfo, false, &mount))
                limit = SmallestGroupLimit(sources, mount, path, unifiedNames);
        } else {
            bool hasMemory = false;
            for (const std::string &c : SplitFields(controllers, ','))
                hasMemory = hasMemory || c == "memory";
            if (hasMemory && FindGroupMount(sources.MountInfo, true, &mount))
                limit = SmallestGroupLimit(sources, mount, path, memoryNames);
        }
        // When no mount was found, limit is still NoLimit and changes nothing.
        if (limit < smallest)
            smallest = limit;
    }
    return smallest;
}

} // namespace

// Gathers the raw texts and leaves their reading to ReadMemoryFacts. Failed reads are not
// reported: a text that lacks an entry simply yields no figure for it later.
MemorySources MachineMemorySources(void) {
    MemorySources sources;
    ReadSmallFile("/proc/meminfo", &sources.MemInfo);
    ReadSmallFile("/proc/self/cgroup", &sources.SelfCgroup);
    ReadSmallFile("/proc/self/mountinfo", &sources.MountInfo);
    sources.AddressLimit = NoLimit;
    struct rlimit limit;
    // The soft limit is the one the kernel enforces. RLIM_INFINITY is mapped to NoLimit, the value
    // the comparisons here rely on.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        sources.AddressLimit = (uint64_t)limit.rlim_cur;
    return sources;
}

// Turns the gathered texts into figures without asking the system for more, except for the limit
// files that GroupLimitOf opens below FileRoot.
MemoryFacts ReadMemoryFacts(const MemorySources &sources) {
    MemoryFacts facts;
    facts.PhysicalTotal = NoLimit;
    facts.Available = NoLimit;
    MemInfoValue(sources.MemInfo, "MemTotal", &facts.PhysicalTotal);
    if (!MemInfoValue(sources.MemInfo, "MemAvailable", &facts.Available)) {
        /* Kernels before 3.14 do not say; what is free or only cache is close. */
        uint64_t free = 0, cached = 0, buffers = 0;
        // MemFree is required for the estimate; Cached or Buffers, if absent, count as 0. Without
        // MemFree, Available stays NoLimit.
        if (MemInfoValue(sources.MemInfo, "MemFree", &free)) {
            MemInfoValue(sources.MemInfo, "Cached", &cached);
            MemInfoValue(sources.MemInfo, "Buffers", &buffers);
            facts.Available = free + cached + buffers;
        }
    }
    facts.GroupLimit = GroupLimitOf(sources);
    facts.AddressLimit = sources.AddressLimit;
    return facts;
}

// A share of the smallest of three figures: available memory, group limit and address space limit.
// PhysicalTotal plays no part.
uint64_t DefaultMemoryBudget(const MemoryFacts &facts) {
    uint64_t smallest = facts.Available;
    if (facts.GroupLimit < smallest)
        smallest = facts.GroupLimit;
    if (facts.AddressLimit < smallest)
        smallest = facts.AddressLimit;
    /* Nothing known at all: a modest budget rather than an unlimited one. */
    if (smallest == NoLimit)
        smallest = (uint64_t)1 << 30;
    // Whole hundreds and the remainder are scaled apart, which avoids a large product yet loses
    // nothing: at 50 percent, 250 gives 2 * 50 + 50 * 50 / 100 = 125.
    uint64_t budget =
        smallest / 100 * DefaultBudgetPercent + smallest % 100 * DefaultBudgetPercent / 100;
    return budget < MinimumBudget ? MinimumBudget : budget;
}

// Reads the machine's state anew on each call, so two calls may differ as available memory
// changes.
uint64_t MachineMemoryBudget(void) {
    return DefaultMemoryBudget(ReadMemoryFacts(MachineMemorySources()));
}

// Settles the budget from the size asked for, where 0 means none was given and yields the default
// without setting *lowered.
uint64_t BudgetWithinCaps(uint64_t asked, const MemoryFacts &facts, bool *lowered) {
    *lowered = false;
    if (asked == 0)
        return DefaultMemoryBudget(facts);
    // Available memory is left out of the cap, so an explicit size may exceed what is free at the
    // moment. With neither limit known the cap is UINT64_MAX and any size passes.
    const uint64_t cap =
        facts.GroupLimit < facts.AddressLimit ? facts.GroupLimit : facts.AddressLimit;
    if (asked <= cap)
        return asked;
    *lowered = true;
    // Falls back to the default budget, not to the cap itself.
    return DefaultMemoryBudget(facts);
}

// Files on tmpfs or ramfs take up memory themselves, so data written there frees none. A path that
// statfs cannot examine answers false, the same as a disk.
bool DirectoryHeldInMemory(const std::string &path) {
    const long TmpfsMagic = 0x01021994, RamfsMagic = (long)0x858458f6;
    struct statfs info;
    if (statfs(path.c_str(), &info) != 0)
        return false;
    // Both sides are cast to long because the ramfs number has its top bit set: where long has 32
    // bits it turns negative on either side and still matches.
    return (long)info.f_type == TmpfsMagic || (long)info.f_type == RamfsMagic;
}

// Reads digits and at most one suffix letter or '%'. *bytes is written only on success.
bool ParseMemorySize(const char *text, uint64_t physicalTotal, uint64_t *bytes) {
    if (text == nullptr)
        return false;
    size_t length = strlen(text);
    size_t digits = 0;
    while (digits < length && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    // At most one character may follow the digits: "10M" passes, "10MB" does not.
    if (digits == 0 || length > digits + 1)
        return false;
    uint64_t value;
    // Zero is refused because BudgetWithinCaps takes 0 to mean that no size was asked for.
    if (!ParseDigits(std::string(text, digits), &value) || value == 0)
        return false;
    // A bare number counts kibibytes, so "64" gives 65536 bytes; plain bytes need the suffix 'b'.
    const char suffix = digits < length ? text[digits] : 'K';
    if (suffix == '%') {
        if (value > 100 || physicalTotal == NoLimit)
            return false;
        /* In two steps, so that a large memory cannot overflow. */
        uint64_t share = physicalTotal / 100 * value + physicalTotal % 100 * value / 100;
        // A small percentage of a tiny total can round down to 0, which is refused like a written
        // zero.
        if (share == 0)
            return false;
        *bytes = share;
        return true;
    }
    int shift;
    switch (suffix) {
    case 'b':
        shift = 0;
        break;
    case 'K':
    case 'k':
        shift = 10;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    case 'T':
    case 't':
        shift = 40;
        break;
    case 'P':
    case 'p':
        shift = 50;
        break;
    case 'E':
    case 'e':
        shift = 60;
        break;
    default:
        return false;
    }
    // Shifting the maximum down finds the largest value that fits: for 'E' that is 15, so "15E"
    // passes and "16E" is refused instead of losing its top bits.
    if (shift > 0 && value > (UINT64_MAX >> shift))
        return false;
    *bytes = value << shift;
    return true;
}
