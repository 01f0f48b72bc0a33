/*
** KeySpec: one sort key as the user gave it and as parameter files store it.
** 10 bytes, packed: 32-bit 1-based position, 32-bit length, a type letter
** (c, a, i, u, f) and a sequence letter (a, d). An unused slot holds 0, 0 and
** two blanks.
*/
#ifndef TOVEL_COMMON_KEY_SPEC_H
#define TOVEL_COMMON_KEY_SPEC_H

#include "common/limits.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "stored records are little-endian and are read as whole blocks");

#pragma pack(push, 1)
struct KeySpec {
    int32_t Position;
    int32_t Length;
    char Type;
    char Sequence;
};
#pragma pack(pop)

static_assert(sizeof(KeySpec) == 10, "KeySpec is 10 bytes");
static_assert(offsetof(KeySpec, Position) == 0);
static_assert(offsetof(KeySpec, Length) == 4);
static_assert(offsetof(KeySpec, Type) == 8);
static_assert(offsetof(KeySpec, Sequence) == 9);

#endif
