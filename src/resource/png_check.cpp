#include "resource/png_check.h"

#include <zlib.h>

#include <array>
#include <memory>
#include <string>

namespace slv {

namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kChunkOverhead = 12;  // length, type and CRC
constexpr size_t kHeaderSize = 13;
constexpr size_t kZlibHeaderSize = 2;
// Writers may leave a little padding after the image rows; the decoder
// accepts it, and so does this check, up to twice the rows plus this.
constexpr uint64_t kSlackBytes = 64 * 1024;
// The decoder refuses larger sides; below it the byte counts cannot overflow.
constexpr uint64_t kMaxSide = uint64_t{1} << 24;

uint32_t big_endian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool has_type(const uint8_t* chunk, const char* type) {
    return chunk[4] == type[0] && chunk[5] == type[1] && chunk[6] == type[2] && chunk[7] == type[3];
}

struct PngHeader {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bits_per_pixel = 0;
    bool interlaced = false;
};

// Samples per pixel of each colour type; 0 for types the decoder refuses.
uint64_t channels_of(uint8_t colour_type) {
    switch (colour_type) {
        case 0:  // grey
        case 3:  // palette index
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

// Bytes of the filtered rows of a width x height image: a filter byte and
// the packed samples per row.
uint64_t rows_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel) {
    if (width == 0 || height == 0) {
        return 0;
    }
    return height * (1 + (width * bits_per_pixel + 7) / 8);
}

// What the inflated data holds for the declared size: the rows of the
// image, or of its seven Adam7 passes.
uint64_t expected_bytes(const PngHeader& header) {
    if (!header.interlaced) {
        return rows_bytes(header.width, header.height, header.bits_per_pixel);
    }
    constexpr std::array<uint64_t, 7> kX0 = {0, 4, 0, 2, 0, 1, 0};
    constexpr std::array<uint64_t, 7> kY0 = {0, 0, 4, 0, 2, 0, 1};
    constexpr std::array<uint64_t, 7> kDx = {8, 8, 4, 4, 2, 2, 1};
    constexpr std::array<uint64_t, 7> kDy = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (size_t pass = 0; pass < 7; ++pass) {
        const uint64_t w = (header.width + kDx[pass] - kX0[pass] - 1) / kDx[pass];
        const uint64_t h = (header.height + kDy[pass] - kY0[pass] - 1) / kDy[pass];
        total += rows_bytes(w, h, header.bits_per_pixel);
    }
    return total;
}

// Inflates the concatenated IDAT data chunk by chunk, counting the output.
class InflateCounter {
  public:
    explicit InflateCounter(bool zlib_header) : skip_(zlib_header ? kZlibHeaderSize : 0) {
        // Raw deflate: the zlib header is checked by the decoder, and a wrong
        // checksum at the end does not make the data any longer.
        ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    }
    ~InflateCounter() {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    // False once the data is known to be invalid or to exceed `limit`.
    bool feed(const uint8_t* data, size_t size, uint64_t limit, std::string* problem) {
        const size_t skipped = size < skip_ ? size : skip_;
        skip_ -= skipped;
        if (!ready_ || finished_ || size == skipped) {
            return true;
        }
        stream_.next_in = const_cast<Bytef*>(data + skipped);
        stream_.avail_in = static_cast<uInt>(size - skipped);
        while (stream_.avail_in > 0 && !finished_) {
            stream_.next_out = scratch_.data();
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                finished_ = true;
            } else if (status == Z_BUF_ERROR) {
                break;  // no progress possible: the stream wants more than there is
            } else if (status != Z_OK) {
                *problem = std::string("image data is not a valid deflate stream (") +
                           (stream_.msg != nullptr ? stream_.msg : "zlib error") + ")";
                return false;
            }
            if (stream_.total_out > limit) {
                *problem = "image data inflates to more than " + std::to_string(limit) +
                           " bytes, which its declared size does not need";
                return false;
            }
        }
        return true;
    }

  private:
    z_stream stream_{};
    std::array<Bytef, 64 * 1024> scratch_{};
    size_t skip_;
    bool ready_ = false;
    bool finished_ = false;
};

bool walk_chunks(const uint8_t* data, size_t size, std::string* problem) {
    size_t at = kSignatureSize;
    PngHeader header;
    bool seen_header = false;
    bool zlib_header = true;
    std::unique_ptr<InflateCounter> counter;
    uint64_t limit = 0;
    while (size - at >= kChunkOverhead) {
        const uint8_t* chunk = data + at;
        const uint64_t length = big_endian(chunk);
        if (length > size - at - kChunkOverhead) {
            return true;  // cut short: the decoder refuses it
        }
        const uint8_t* payload = chunk + 8;
        if (has_type(chunk, "CgBI")) {
            zlib_header = false;  // a variant that stores raw deflate data
        } else if (has_type(chunk, "IHDR")) {
            if (length != kHeaderSize) {
                return true;
            }
            header.width = big_endian(payload);
            header.height = big_endian(payload + 4);
            header.bits_per_pixel = channels_of(payload[9]) * payload[8];
            header.interlaced = payload[12] != 0;
            if (header.width > kMaxSide || header.height > kMaxSide) {
                return true;
            }
            seen_header = true;
        } else if (has_type(chunk, "IDAT")) {
            if (!seen_header || header.bits_per_pixel == 0) {
                return true;
            }
            if (!counter) {
                counter = std::make_unique<InflateCounter>(zlib_header);
                limit = 2 * expected_bytes(header) + kSlackBytes;
            }
            if (!counter->feed(payload, length, limit, problem)) {
                return false;
            }
        } else if (has_type(chunk, "IEND")) {
            return true;
        }
        at += kChunkOverhead + length;
    }
    return true;
}

}  // namespace

bool check_png_data_size(const uint8_t* data, size_t size, std::string* problem) {
    static const uint8_t kSignature[kSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data == nullptr || size < kSignatureSize) {
        return true;
    }
    for (size_t i = 0; i < kSignatureSize; ++i) {
        if (data[i] != kSignature[i]) {
            return true;
        }
    }
    std::string found;
    if (walk_chunks(data, size, &found)) {
        return true;
    }
    if (problem != nullptr) {
        *problem = found;
    }
    return false;
}

}  // namespace slv
