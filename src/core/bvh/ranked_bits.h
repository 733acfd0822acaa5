#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace slv {

// One bit per position, with the number of set bits before each 64-bit word,
// so that rank(i), the number of set bits before position i, is one popcount
// away. Chunks of a shared loop fill their own words (a chunk starts at a
// multiple of 64), each counting from zero; shift() then adds the set bits
// of the chunks before.
class RankedBits {
  public:
    explicit RankedBits(size_t count) : bits_((count + 63) / 64), before_(bits_.size()) {}

    // Sets bit i of [begin, end) to is_set(i); returns how many were set.
    template <typename IsSet>
    uint32_t fill(size_t begin, size_t end, IsSet&& is_set) {
        uint32_t set = 0;
        for (size_t word = begin / 64; word * 64 < end; ++word) {
            before_[word] = set;
            uint64_t bits = 0;
            const size_t word_end = std::min(end, word * 64 + 64);
            for (size_t i = word * 64; i < word_end; ++i) {
                if (is_set(i)) {
                    bits |= uint64_t{1} << (i % 64);
                    ++set;
                }
            }
            bits_[word] = bits;
        }
        return set;
    }

    // Adds `set_before` to the counts of the words of [begin, end).
    void shift(size_t begin, size_t end, uint32_t set_before) {
        for (size_t word = begin / 64; word * 64 < end; ++word) {
            before_[word] += set_before;
        }
    }

    bool test(size_t i) const { return (bits_[i / 64] >> (i % 64) & 1) != 0; }

    uint32_t rank(size_t i) const {
        const uint64_t below = bits_[i / 64] & ((uint64_t{1} << (i % 64)) - 1);
        return before_[i / 64] + static_cast<uint32_t>(__builtin_popcountll(below));
    }

    // Calls visit(i) for every set bit of [begin, end), in order (begin a
    // multiple of 64).
    template <typename Visit>
    void for_each_set(size_t begin, size_t end, Visit&& visit) const {
        for (size_t word = begin / 64; word * 64 < end; ++word) {
            for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
                visit(word * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
            }
        }
    }

  private:
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> before_;
};

}  // namespace slv
