#include "resource/jpeg_check.h"

#include <array>
#include <string>
#include <utility>

namespace slv {

namespace {

constexpr uint8_t kFill = 0xFF;
constexpr uint8_t kStuffedZero = 0x00;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kHuffmanTables = 0xC4;
constexpr uint8_t kQuantisationTables = 0xDB;
constexpr uint8_t kNumberOfLines = 0xDC;
constexpr uint8_t kRestartInterval = 0xDD;
constexpr uint8_t kComment = 0xFE;
constexpr uint8_t kProgressiveFrame = 0xC2;
constexpr int kNoMarker = -1;

constexpr int kMaxTableId = 3;
constexpr int kMaxHuffmanCodes = 256;
constexpr size_t kHuffmanTableHeader = 17;  // class and id, then 16 code counts

// Baseline, extended and progressive: the frame kinds the decoder knows.
bool is_frame_header(int marker) { return marker >= 0xC0 && marker <= kProgressiveFrame; }
bool is_restart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Segments the decoder reads but whose contents cannot reach its tables.
bool is_plain_segment(int marker) {
    return marker == kQuantisationTables || marker == kRestartInterval || marker == kComment ||
           (marker >= 0xE0 && marker <= 0xEF);
}

// Follows the decoder's own grammar: header segments up to the frame header,
// then scans and table segments up to the end of the image. Wherever the
// decoder would give up by itself (an unknown marker, the end of the data)
// the walk stops and the file passes; it is refused only where the decoder
// would carry on with tables it cannot hold or never received.
class JpegSegmentWalker {
  public:
    JpegSegmentWalker(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool walk(std::string* problem) {
        if (read_start_of_image_() && walk_header_()) {
            walk_body_();
        }
        if (rejected_ && problem != nullptr) {
            *problem = problem_;
        }
        return !rejected_;
    }

  private:
    bool read_start_of_image_() {
        if (size_ == 0 || data_[0] != kFill) {
            return false;
        }
        return read_marker_after_fill_() == kStartOfImage;
    }

    // Before the frame header the decoder skips stray bytes between segments.
    bool walk_header_() {
        for (;;) {
            while (pos_ < size_ && data_[pos_] != kFill) {
                ++pos_;
            }
            const int marker = read_marker_after_fill_();
            if (is_frame_header(marker)) {
                return read_frame_header_(marker);
            }
            if (marker == kHuffmanTables) {
                if (!read_huffman_tables_()) {
                    return false;
                }
            } else if (!is_plain_segment(marker) || !skip_segment_()) {
                return false;
            }
        }
    }

    bool walk_body_() {
        int marker = read_marker_after_fill_();
        while (marker != kEndOfImage) {
            if (marker == kStartOfScan) {
                if (!read_scan_header_()) {
                    return false;
                }
                marker = skip_entropy_coded_data_();
                continue;
            }
            if (marker == kHuffmanTables) {
                if (!read_huffman_tables_()) {
                    return false;
                }
            } else if (!(is_plain_segment(marker) || marker == kNumberOfLines) ||
                       !skip_segment_()) {
                return false;
            }
            marker = read_marker_after_fill_();
        }
        return false;
    }

    // Expects 0xFF at the current byte; returns the marker after any fill.
    int read_marker_after_fill_() {
        if (pos_ >= size_ || data_[pos_] != kFill) {
            return kNoMarker;
        }
        while (pos_ < size_ && data_[pos_] == kFill) {
            ++pos_;
        }
        return pos_ < size_ ? data_[pos_++] : kNoMarker;
    }

    // A scan's data runs to the first marker that is neither a stuffed zero
    // nor a restart; the decoder reads it byte by byte the same way.
    int skip_entropy_coded_data_() {
        while (pos_ < size_) {
            if (data_[pos_] != kFill) {
                ++pos_;
                continue;
            }
            const int marker = read_marker_after_fill_();
            if (marker != kStuffedZero && !is_restart(marker)) {
                return marker;
            }
        }
        return kNoMarker;
    }

    // Reads a segment's length and checks that it holds its own length field.
    // On success [segment_begin_, segment_end_) is the payload.
    bool read_segment_bounds_() {
        if (size_ - pos_ < 2) {
            return false;
        }
        const size_t length = (size_t{data_[pos_]} << 8) | data_[pos_ + 1];
        if (length < 2) {
            return false;
        }
        segment_begin_ = pos_ + 2;
        segment_end_ = pos_ + length;
        segment_truncated_ = segment_end_ > size_;
        return true;
    }

    // A cut-short segment the decoder only skips ends the walk: nothing after
    // it can reach the decoder.
    bool skip_segment_() {
        if (!read_segment_bounds_() || segment_truncated_) {
            return false;
        }
        pos_ = segment_end_;
        return true;
    }

    // Segments whose contents the walk must read have to lie inside the file.
    bool read_checked_segment_(const char* name) {
        if (!read_segment_bounds_()) {
            return false;
        }
        if (segment_truncated_) {
            return reject_(std::string(name) + " segment runs past the end of the file");
        }
        pos_ = segment_end_;
        return true;
    }

    bool read_huffman_tables_() {
        if (!read_checked_segment_("DHT")) {
            return false;
        }
        size_t at = segment_begin_;
        while (at < segment_end_) {
            if (segment_end_ - at < kHuffmanTableHeader) {
                return reject_("Huffman table header runs past its DHT segment");
            }
            const int table_class = data_[at] >> 4;
            const int table_id = data_[at] & 15;
            if (table_class > 1) {
                return reject_("Huffman table class " + std::to_string(table_class) + " (0 or 1)");
            }
            if (table_id > kMaxTableId) {
                return reject_("Huffman table id " + std::to_string(table_id) + " (at most 3)");
            }
            int codes = 0;
            for (size_t i = 1; i < kHuffmanTableHeader; ++i) {
                codes += data_[at + i];
            }
            if (codes > kMaxHuffmanCodes) {
                return reject_("Huffman table has " + std::to_string(codes) +
                               " codes (at most 256)");
            }
            at += kHuffmanTableHeader;
            if (segment_end_ - at < static_cast<size_t>(codes)) {
                return reject_("Huffman table symbols run past their DHT segment");
            }
            at += static_cast<size_t>(codes);
            (table_class == 0 ? dc_defined_ : ac_defined_)[static_cast<size_t>(table_id)] = true;
        }
        return true;
    }

    // The decoder checks the frame header's sizes and factors itself; the walk
    // only needs its component ids.
    bool read_frame_header_(int marker) {
        if (!read_checked_segment_("SOF")) {
            return false;
        }
        constexpr size_t kFixedPart = 6;  // precision, height, width, component count
        if (segment_end_ - segment_begin_ < kFixedPart) {
            return false;
        }
        component_count_ = data_[segment_begin_ + 5];
        if (component_count_ > component_ids_.size() ||
            segment_end_ - segment_begin_ != kFixedPart + 3 * component_count_) {
            return false;
        }
        for (size_t i = 0; i < component_count_; ++i) {
            component_ids_[i] = data_[segment_begin_ + kFixedPart + 3 * i];
        }
        progressive_ = marker == kProgressiveFrame;
        return true;
    }

    bool read_scan_header_() {
        if (!read_checked_segment_("SOS")) {
            return false;
        }
        const size_t length = segment_end_ - segment_begin_;
        const size_t count = length > 0 ? data_[segment_begin_] : 0;
        if (count < 1 || count > component_count_) {
            return reject_("scan names " + std::to_string(count) + " components (frame has " +
                           std::to_string(component_count_) + ")");
        }
        if (length != 4 + 2 * count) {
            return reject_("SOS segment length does not match its " + std::to_string(count) +
                           " components");
        }
        const uint8_t* selection = data_ + segment_begin_ + 1 + 2 * count;
        const int spectral_start = selection[0];
        const int approximation_high = selection[2] >> 4;
        // The decoder reads DC codes in every baseline scan and in a
        // progressive DC scan's first pass (refinements read raw bits); it
        // reads AC codes in every baseline scan and in progressive AC scans.
        const bool uses_dc = !progressive_ || (spectral_start == 0 && approximation_high == 0);
        const bool uses_ac = !progressive_ || spectral_start > 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* component = data_ + segment_begin_ + 1 + 2 * i;
            if (!has_component_(component[0])) {
                return reject_("scan names component " + std::to_string(component[0]) +
                               ", which the frame does not have");
            }
            if (!check_scan_table_("DC", component[1] >> 4, uses_dc, dc_defined_) ||
                !check_scan_table_("AC", component[1] & 15, uses_ac, ac_defined_)) {
                return false;
            }
        }
        return true;
    }

    bool check_scan_table_(const char* kind, int id, bool used,
                           const std::array<bool, 4>& defined) {
        if (id > kMaxTableId) {
            return reject_("scan uses " + std::string(kind) + " Huffman table id " +
                           std::to_string(id) + " (at most 3)");
        }
        if (used && !defined[static_cast<size_t>(id)]) {
            return reject_("scan uses " + std::string(kind) + " Huffman table " +
                           std::to_string(id) + ", which no earlier DHT segment defines");
        }
        return true;
    }

    bool has_component_(uint8_t id) const {
        for (size_t i = 0; i < component_count_; ++i) {
            if (component_ids_[i] == id) {
                return true;
            }
        }
        return false;
    }

    bool reject_(std::string problem) {
        problem_ = std::move(problem);
        rejected_ = true;
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    size_t segment_begin_ = 0;
    size_t segment_end_ = 0;
    bool segment_truncated_ = false;

    std::array<bool, 4> dc_defined_{};
    std::array<bool, 4> ac_defined_{};
    std::array<uint8_t, 4> component_ids_{};
    size_t component_count_ = 0;
    bool progressive_ = false;

    bool rejected_ = false;
    std::string problem_;
};

}  // namespace

bool check_jpeg_segments(const uint8_t* data, size_t size, std::string* problem) {
    if (data == nullptr) {
        return true;
    }
    return JpegSegmentWalker(data, size).walk(problem);
}

}  // namespace slv
