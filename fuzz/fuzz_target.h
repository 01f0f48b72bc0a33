/*
** What every fuzz target provides and the small services it may use.
**
** A target is one source file that defines LLVMFuzzerTestOneInput, which runs
** the code under test on one input and checks what it left behind, and
** FuzzSeeds, the seed inputs made by code. The same file links into three
** programs: <name>_fuzzer (libFuzzer, in the clang fuzz build), <name>_replay
** (a plain driver that runs the seeds and inputs mutated from them, or the
** files it is given) and <name>_seeds (writes the seeds into a directory).
*/
#ifndef TOVEL_FUZZ_FUZZ_TARGET_H
#define TOVEL_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* Run the code under test on one input. Returns 0. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* The target's seed inputs. */
std::vector<std::string> FuzzSeeds(void);

/* The largest input worth trying, for the drivers' mutations. */
extern const size_t FuzzMaxInputSize;

/* A property that does not hold ends the run the way a crash does, so that
** every driver reports it and keeps the input. */
[[noreturn]] void FuzzFailed(const char *file, int line, const char *condition, const char *what);
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFailed(__FILE__, __LINE__, #condition, what);                                      \
    } while (0)

/* A directory of the process's own for the files of one input, made on first
** use and removed when the process ends; FuzzEmptyScratch empties it and
** makes it the current directory. */
const std::string &FuzzScratch(void);
void FuzzEmptyScratch(void);

/* Files in the scratch directory, by name. */
void FuzzWriteFile(const std::string &name, const void *data, size_t size);
std::string FuzzReadFile(const std::string &name);
bool FuzzFileExists(const std::string &name);

/* 32-bit little-endian integer at offset of bytes (which must hold it). */
int32_t FuzzInt32At(const std::string &bytes, size_t offset);
void FuzzPutInt32(std::string &bytes, size_t offset, int32_t value);

#endif
