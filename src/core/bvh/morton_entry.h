#pragma once

#include <cstdint>

namespace slv {

// A triangle's 30-bit Morton code and its position in extraction order,
// packed into one 64-bit key with the code in the high half, so that sorting
// by code moves 8 bytes per triangle.
struct MortonEntry {
    uint64_t key = 0;

    MortonEntry() = default;
    MortonEntry(uint32_t code, uint32_t index) : key(static_cast<uint64_t>(code) << 32 | index) {}

    uint32_t code() const { return static_cast<uint32_t>(key >> 32); }
    uint32_t index() const { return static_cast<uint32_t>(key); }
};

}  // namespace slv
