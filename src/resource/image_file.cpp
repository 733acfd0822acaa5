/*
 * Recognises an image by its leading bytes and decides whether it may go on to stb_image. Bytes
 * enter through open() from a path or through take() from memory, and both then run check_format_
 * followed by check_contents_. The order matters, because the second check picks its JPEG or PNG
 * rules from the format_ that the first one stored. Each refusal goes through refuse_, which
 * leaves the log line in failure_ and no bytes to decode.
 */
#include "resource/image_file.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "resource/jpeg_check.h"
#include "resource/png_check.h"
#include "util/file_contents.h"

namespace slv {

namespace {

// The size test comes first, so memcmp does not read past the end of short or empty data.
bool starts_with(const uint8_t* data, size_t size, const char* prefix, size_t length) {
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// Binary and plain PNM files: 'P', a digit 1 to 6, then whitespace.
bool is_pnm(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
           (data[2] == ' ' || data[2] == '\t' || data[2] == '\r' || data[2] == '\n');
}

// Joins the names for the refusal message: Png and Jpeg give "PNG, JPEG".
std::string accepted_names(const std::vector<ImageFormat>& accepted) {
    std::string names;
    for (const ImageFormat format : accepted) {
        names += (names.empty() ? "" : ", ") + std::string(image_format_name(format));
    }
    return names;
}

}  // namespace

const char* image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Unknown:
            return "unknown";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::RadianceHdr:
            return "Radiance HDR";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Psd:
            return "PSD";
        case ImageFormat::Pnm:
            return "PNM";
        case ImageFormat::Pic:
            return "PIC";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

// The signatures of different formats differ in their first byte, so at most one format matches
// and the order of the tests does not matter. Empty data matches none and gives Unknown.
ImageFormat detect_image_format(const uint8_t* data, size_t size) {
    if (data == nullptr) {
        return ImageFormat::Unknown;
    }
    if (starts_with(data, size, "\x89PNG\r\n\x1a\n", 8)) {
        return ImageFormat::Png;
    }
    if (starts_with(data, size, "\xff\xd8\xff", 3)) {
        return ImageFormat::Jpeg;
    }
    if (starts_with(data, size, "#?RADIANCE\n", 11) || starts_with(data, size, "#?RGBE\n", 7)) {
        return ImageFormat::RadianceHdr;
    }
    if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6)) {
        return ImageFormat::Gif;
    }
    if (starts_with(data, size, "BM", 2)) {
        return ImageFormat::Bmp;
    }
    if (starts_with(data, size, "8BPS", 4)) {
        return ImageFormat::Psd;
    }
    if (starts_with(data, size, "\x53\x80\xf6\x34", 4)) {
        return ImageFormat::Pic;
    }
    if (is_pnm(data, size)) {
        return ImageFormat::Pnm;
    }
    return ImageFormat::Unknown;
}

bool ImageFile::open(const std::string& path, std::initializer_list<ImageFormat> accepted) {
    FileContents file = FileContents::read(path, kMaxFileBytes);
    if (!file.ok()) {
        // Other read failures leave unreadable_ unset, so the caller logs failure() for them.
        unreadable_ = file.status() == FileContents::Status::CannotOpen;
        return refuse_(file.describe_failure(path));
    }
    bytes_ = file.take_bytes();
    return check_format_(path, accepted) && check_contents_(path);
}

bool ImageFile::take(std::string bytes, const std::string& name,
                     std::initializer_list<ImageFormat> accepted) {
    // Within this limit of 134217728 bytes the cast to int in size() cannot overflow.
    if (bytes.size() > kMaxFileBytes) {
        return refuse_("Image data too large (" + std::to_string(bytes.size()) +
                       " bytes): " + name);
    }
    bytes_ = std::move(bytes);
    return check_format_(name, accepted) && check_contents_(name);
}

// Returns false so that a check can refuse in one return statement. format_ and any dimensions
// already read keep their values.
bool ImageFile::refuse_(const std::string& line) {
    failure_ = line;
    bytes_ = std::string();
    return false;
}

// Only the accepted formats reach the decoder, which would otherwise take
// whatever it recognises (GIF and BMP headers of a few bytes that declare
// gigapixel images among them). A file of no known format is unreadable.
bool ImageFile::check_format_(const std::string& path, const std::vector<ImageFormat>& accepted) {
    format_ = detect_image_format(data(), bytes_.size());
    if (format_ == ImageFormat::Unknown) {
        unreadable_ = true;
        return refuse_("Unknown image format: " + path);
    }
    if (std::find(accepted.begin(), accepted.end(), format_) == accepted.end()) {
        return refuse_("Unsupported image format " + std::string(image_format_name(format_)) +
                       " (accepted: " + accepted_names(accepted) + "): " + path);
    }
    return true;
}

bool ImageFile::check_contents_(const std::string& path) {
    std::string problem;
    // Before the header is parsed: the decoder builds its Huffman tables
    // while it looks for the frame header.
    if (format_ == ImageFormat::Jpeg && !check_jpeg_segments(data(), bytes_.size(), &problem)) {
        return refuse_("Malformed JPEG: " + problem + ": " + path);
    }
    // Parses the header without decoding pixels, and returns 0 when it cannot.
    if (stbi_info_from_memory(data(), size(), &width_, &height_, &channels_) == 0) {
        unreadable_ = true;
        return refuse_("Unreadable image header: " + path);
    }
    // Widened before multiplying, since 65536 x 65536 would overflow an int. 4096 x 4096 gives
    // exactly kMaxPixels and passes; 4097 x 4096 is refused.
    const uint64_t pixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    if (pixels > kMaxPixels) {
        return refuse_("Image too large: " + std::to_string(width_) + "x" +
                       std::to_string(height_) + " pixels (at most " + std::to_string(kMaxPixels) +
                       "): " + path);
    }
    // This check inflates the image data up to a limit derived from the declared size, so it runs
    // after the pixel limit has bounded that size.
    if (format_ == ImageFormat::Png && !check_png_data_size(data(), bytes_.size(), &problem)) {
        return refuse_("Malformed PNG: " + problem + ": " + path);
    }
    return true;
}

}  // namespace slv
