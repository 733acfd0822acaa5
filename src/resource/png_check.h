#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace slv {

// The image decoder inflates a PNG's image data into a buffer that grows for
// as long as the compressed stream goes on, whatever size the header declares:
// a 1 MB file that declares one pixel inflates to a gigabyte. This inflates
// the data once beforehand, into a small scratch buffer, and refuses a file
// whose data comes out larger than its declared size needs (with room for the
// trailing bytes some writers leave) or is no valid deflate stream, which no
// PNG reader built on zlib would decode either.
//
// Returns false and sets *problem (when not null) to a one-line description
// for such a file. Everything else passes, non-PNG data and PNGs the decoder
// refuses for other reasons included.
bool check_png_data_size(const uint8_t* data, size_t size, std::string* problem);

}  // namespace slv
