#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace slv {

// Image file formats, told apart by their first bytes. Only some of them are
// loaded; the others are named so that a refusal can say what the file is.
enum class ImageFormat : uint32_t {
    Unknown,
    Png,
    Jpeg,
    RadianceHdr,
    Gif,
    Bmp,
    Psd,
    Pnm,
    Pic,
};

const char* image_format_name(ImageFormat format);
ImageFormat detect_image_format(const uint8_t* data, size_t size);

// An image file read into memory and checked before a single pixel is
// decoded. The decoder (stb_image) allocates whatever size a header declares
// and decodes a truncated file to its end from zeros, so without these rules
// a file of a few bytes could cost gigabytes and minutes:
//   - a regular file (no FIFO, device or directory) of at most kMaxFileBytes;
//   - a format the caller accepts, told by its signature;
//   - JPEG marker segments the decoder can hold (check_jpeg_segments);
//   - a header that declares at most kMaxPixels;
//   - PNG image data that inflates to no more than that size needs
//     (check_png_data_size).
class ImageFile {
  public:
    // An uncompressed 4096 x 4096 RGBA PNG (64 MiB) fits with room to spare.
    static constexpr uint64_t kMaxFileBytes = uint64_t{128} << 20;
    // 4096 x 4096, or any other shape of as many pixels: at most 64 MiB of
    // decoded 8-bit RGBA or 192 MiB of float RGB, and about as much again in
    // the decoder's working buffers.
    static constexpr uint64_t kMaxPixels = uint64_t{4096} * 4096;

    // Reads `path` and applies the rules. On false, failure() is the one line
    // to log, unless unreadable() says the file could not be opened or its
    // header not parsed; callers report that with their own message.
    bool open(const std::string& path, std::initializer_list<ImageFormat> accepted);
    // The same rules for an image already in memory (one embedded in a scene
    // file); `name` stands for the path in failure().
    bool take(std::string bytes, const std::string& name,
              std::initializer_list<ImageFormat> accepted);

    bool unreadable() const { return unreadable_; }
    const std::string& failure() const { return failure_; }

    ImageFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    // The file's bytes, for the decoder's *_from_memory functions.
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    int size() const { return static_cast<int>(bytes_.size()); }

  private:
    bool refuse_(const std::string& line);
    bool check_format_(const std::string& path, const std::vector<ImageFormat>& accepted);
    bool check_contents_(const std::string& path);

    std::string bytes_;
    ImageFormat format_ = ImageFormat::Unknown;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    bool unreadable_ = false;
    std::string failure_;
};

}  // namespace slv
