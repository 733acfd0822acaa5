#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Image files of the render tool and the viewer. Every writer goes through a temporary file
// next to the target that is renamed into place only when complete, so a
// target holds either the whole new image or what it held before.

// True if `path` can be created or replaced: its directory accepts a new file
// and `path` is not a directory. Leaves nothing behind.
bool output_path_writable(const std::string& path);

// PFM ("PF", colour, little-endian). `rgba` holds width * height RGBA floats
// with row 0 at the bottom, which is PFM's own row order; alpha is dropped.
bool write_pfm(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<float>& rgba);

// Sample type of an OpenEXR image.
enum class ExrPixel { Half, Float };

// OpenEXR scanline image with R, G and B channels of `pixel` samples (ZIP
// compressed, single-threaded), from the same RGBA floats as write_pfm;
// EXR stores the top row first, so the rows are flipped on the way out.
bool write_exr(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<float>& rgba, ExrPixel pixel);

// PNG from width * height RGBA bytes with row 0 at the bottom (OpenGL order);
// written top row first, with alpha dropped.
bool write_png(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgba);
