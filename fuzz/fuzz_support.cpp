/*
** The services of fuzz_target.h: failure reports, the scratch directory and
** its files.
*/
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Prints a failed check to stderr and aborts, which skips atexit handlers, so the scratch files of
// a failing input stay on disk. The file helpers take a bare name and build its path from
// FuzzScratch, so whichever runs first creates the directory. The integer helpers work on strings
// in memory and touch no file.
void FuzzFailed(const char *file, int line, const char *condition, const char *what) {
    fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", file, line, condition, what);
    fflush(stderr);
    abort();
}

static std::string ScratchDirectory;

static void RemoveScratch(void) {
    if (ScratchDirectory.empty())
        return;
    // The error_code overload keeps a failed removal from throwing inside an exit handler.
    std::error_code ignored;
    if (chdir("/") == 0)
        std::filesystem::remove_all(ScratchDirectory, ignored);
}

const std::string &FuzzScratch(void) {
    if (ScratchDirectory.empty()) {
        /* Memory-backed when the machine has it: an input is a few files. */
        const char *base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tovel-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        // Set only after success: a non-empty name marks the directory as made, so the handler is
        // registered once.
        ScratchDirectory = pattern;
        atexit(RemoveScratch);
    }
    return ScratchDirectory;
}

void FuzzEmptyScratch(void) {
    const std::string &dir = FuzzScratch();
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
    FUZZ_CHECK(chdir(dir.c_str()) == 0, "the scratch directory is gone");
}

void FuzzWriteFile(const std::string &name, const void *data, size_t size) {
    std::ofstream out(FuzzScratch() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write((const char *)data, (std::streamsize)size);
    FUZZ_CHECK(out.good(), "cannot write a scratch file");
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string FuzzReadFile(const std::string &name) {
    std::ifstream in(FuzzScratch() + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool FuzzFileExists(const std::string &name) {
    return std::filesystem::exists(FuzzScratch() + "/" + name);
}

int32_t FuzzInt32At(const std::string &bytes, size_t offset) {
    uint32_t v = 0;
    // The uint8_t cast stops a negative char from sign-extending over the higher bytes; 0A 01 00
    // 00 gives 10 + 256 = 266.
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(uint8_t)bytes[offset + i] << (8 * i);
    return (int32_t)v;
}

void FuzzPutInt32(std::string &bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (char)((uint32_t)value >> (8 * i));
}
