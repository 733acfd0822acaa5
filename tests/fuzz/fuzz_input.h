#pragma once

// Reads typed values off the front of a fuzz input. Past the end every read
// yields zero, so a harness can decode any byte string, however short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace slv::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return position_ >= size_; }

    uint8_t byte() { return exhausted() ? 0 : data_[position_++]; }

    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return value;
    }

    float raw_float() {
        const uint32_t bits = u32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A value in [0, bound).
    uint32_t below(uint32_t bound) { return bound == 0 ? 0 : byte() % bound; }

    // Printable text of at most max_length characters that cannot end a
    // comment or a line early: no newline, NUL, double quote, backslash (a
    // line continuation) or asterisk.
    std::string text(size_t max_length) {
        const size_t length = below(static_cast<uint32_t>(max_length + 1));
        std::string result;
        for (size_t i = 0; i < length; ++i) {
            result += static_cast<char>(' ' + byte() % 95);
        }
        for (char& c : result) {
            if (c == '"' || c == '\\' || c == '*') {
                c = '_';
            }
        }
        return result;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// A harness check that failed: prints what and where, then aborts so that
// libFuzzer (or the regression runner) reports the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace slv::fuzz

#define SLV_FUZZ_CHECK(condition)                              \
    do {                                                       \
        if (!(condition)) {                                    \
            ::slv::fuzz::fail(__FILE__, __LINE__, #condition); \
        }                                                      \
    } while (false)
