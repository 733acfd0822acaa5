#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace slv {

class ImageFile;
class ImportReport;

// An image decoded to 8-bit RGBA, rows top first as the file stores them.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// The images a scene file names for its maps go through the engine's rules
// for image files (ImageFile: PNG or JPEG, the engine's texture formats and
// all glTF allows without an extension; the size from the header; JPEG
// segments and PNG data checked) before a pixel is decoded. These apply
// them to a file, or to an image embedded in the scene file.
bool open_map_image(const std::string& path, ImageFile& file);
bool take_map_image(std::string bytes, const std::string& name, ImageFile& file);
// Reports a map image file that open_map_image refused, for `what` (the map
// that names it): a file that cannot be read is an error (one line per
// path), a file the rules refuse a part left out.
void report_refused_map_image(const std::string& what, const std::string& path,
                              const ImageFile& file, ImportReport& report);

// The decoded pixels of a map image that passed those rules, or null (the
// map left out, reported) when it is larger than a GL texture may be or does
// not decode; `what` names the map. Needs a current GL context (for the
// texture size limit).
std::unique_ptr<DecodedImage> decode_map_image(const ImageFile& file, const std::string& what,
                                               ImportReport& report);

}  // namespace slv
