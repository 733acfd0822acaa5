/*
 * Turns bottom-up RGBA pixels into complete PFM, PNG or EXR files in memory and only then touches
 * the disk. The three writers drop alpha, build a byte vector and pass it to one shared function
 * that writes a temporary file and renames it, so an encoding error leaves the target alone. PNG
 * and EXR need their rows flipped; PFM keeps the incoming order.
 */
#include "image_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <stb_image_write.h>

namespace {

// The suffix keeps the temporary file in the target's folder, so the rename stays on one file
// system and replaces the target in a single step. The process id keeps two programs writing the
// same target from sharing a temporary file.
std::string temporary_path(const std::string& path) {
    return path + ".partial-" + std::to_string(static_cast<long>(getpid()));
}

// Writes `bytes` to a temporary file and renames it over `path`.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = temporary_path(path);
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes what stdio still buffers, so a full disk may show up only here. The rename
    // below is tried only if both the write and the close succeeded.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

void append_text(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// OpenEXR writes through a stream; collecting the bytes in memory lets EXR
// files go through the same temporary-file-and-rename as the other formats.
class MemoryStream : public Imf::OStream {
  public:
    MemoryStream() : Imf::OStream("memory") {}

    void write(const char c[], int n) override {
        // OpenEXR goes back with seekp to fill in its table of row offsets, so a write may land
        // inside the bytes already there. With 10 bytes held and the position at 4, writing 2
        // gives an end of 6: nothing grows and bytes 4 and 5 are replaced.
        const size_t end = position_ + static_cast<size_t>(n);
        if (end > bytes_.size()) {
            bytes_.resize(end);
        }
        std::memcpy(bytes_.data() + position_, c, static_cast<size_t>(n));
        position_ = end;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = static_cast<size_t>(position); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// RGB samples of `rgba` as T, one interleaved row after another, top row first.
template <typename T>
std::vector<T> top_down_rgb(uint32_t width, uint32_t height, const std::vector<float>& rgba) {
    std::vector<T> rgb(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        // With a height of 3, output row 0 reads source row 2 and output row 2 reads source row 0.
        const float* src = &rgba[static_cast<size_t>(height - 1 - y) * width * 4];
        T* dst = &rgb[static_cast<size_t>(y) * width * 3];
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                dst[x * 3 + c] = T(src[x * 4 + c]);
            }
        }
    }
    return rgb;
}

// `T` and `type` must name the same sample format, since the strides come from `T` and the library
// reads by `type`. For half samples (2 bytes) and a width of 800, a channel steps 6 bytes per
// pixel and 4800 per row.
template <typename T>
void encode_exr(Imf::OStream& stream, uint32_t width, uint32_t height,
                const std::vector<float>& rgba, Imf::PixelType type) {
    const std::vector<T> rgb = top_down_rgb<T>(width, height, rgba);
    Imf::Header header(static_cast<int>(width), static_cast<int>(height));
    Imf::FrameBuffer frame;
    const char* const names[] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
        header.channels().insert(names[c], Imf::Channel(type));
        // The library only reads through the slice, whatever its signature says.
        char* base = reinterpret_cast<char*>(const_cast<T*>(rgb.data() + c));
        frame.insert(names[c], Imf::Slice(type, base, 3 * sizeof(T), width * 3 * sizeof(T)));
    }
    // The slices in `frame` are raw pointers into `rgb`, which must stay alive and unresized until
    // the rows are written. The file object completes the stream when it is destroyed at the end
    // of this function.
    Imf::OutputFile file(stream, header, 0);  // no worker threads
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(height));
}

}  // namespace

bool output_path_writable(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return false;
    }
    // Probes with the temporary name, because opening `path` itself for writing would empty an
    // existing image.
    const std::string temp = temporary_path(path);
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    std::remove(temp.c_str());
    return true;
}

bool write_pfm(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<float>& rgba) {
    std::vector<uint8_t> bytes;
    // A negative scale marks little-endian data.
    append_text(bytes, "PF\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n");
    // The samples start right after the text: for 800 by 600 the header takes 16 bytes and the
    // samples 800 * 600 * 12 = 5760000.
    const size_t header = bytes.size();
    const size_t pixels = static_cast<size_t>(width) * height;
    bytes.resize(header + pixels * 3 * sizeof(float));
    uint8_t* out = bytes.data() + header;
    for (size_t p = 0; p < pixels; ++p) {
        // x86-64 is little-endian, so the floats go out as they are in memory.
        std::memcpy(out + p * 3 * sizeof(float), &rgba[p * 4], 3 * sizeof(float));
    }
    return write_atomically(path, bytes);
}

bool write_png(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = &rgba[static_cast<size_t>(height - 1 - y) * width * 4];
        uint8_t* dst = &rgb[static_cast<size_t>(y) * width * 3];
        for (uint32_t x = 0; x < width; ++x) {
            std::memcpy(dst + x * 3, src + x * 4, 3);
        }
    }
    std::vector<uint8_t> encoded;
    // stb takes a plain function pointer, so the lambda captures nothing and reaches `encoded`
    // through the context pointer.
    auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* first = static_cast<const uint8_t*>(data);
        out->insert(out->end(), first, first + size);
    };
    if (stbi_write_png_to_func(sink, &encoded, static_cast<int>(width), static_cast<int>(height), 3,
                               rgb.data(), static_cast<int>(width * 3)) == 0) {
        std::fprintf(stderr, "cannot encode %s\n", path.c_str());
        return false;
    }
    return write_atomically(path, encoded);
}

bool write_exr(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<float>& rgba, ExrPixel pixel) {
    MemoryStream stream;
    // OpenEXR reports failures by throwing; they become a message and false here, before a file is
    // created.
    try {
        if (pixel == ExrPixel::Half) {
            encode_exr<Imath::half>(stream, width, height, rgba, Imf::HALF);
        } else {
            encode_exr<float>(stream, width, height, rgba, Imf::FLOAT);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot encode %s: %s\n", path.c_str(), e.what());
        return false;
    }
    return write_atomically(path, stream.bytes());
}
