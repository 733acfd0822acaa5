#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace slv {

// 32-bit FNV-1a: cheap, byte-order independent change detection for the packed
// scene data and the material texture sets. Not a cryptographic hash; callers
// that must not miss a change compare the bytes as well.
inline constexpr uint32_t kFnv1aOffsetBasis = 0x811c9dc5u;
inline constexpr uint32_t kFnv1aPrime = 16777619u;

inline uint32_t fnv1a(const void* data, std::size_t size, uint32_t hash = kFnv1aOffsetBasis) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kFnv1aPrime;
    }
    return hash;
}

// The comparison that backs a hash up: whether two arrays of records hold the
// same bytes.
template <typename Record>
bool same_bytes(const std::vector<Record>& a, const std::vector<Record>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

}  // namespace slv
