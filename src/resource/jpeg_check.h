#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace slv {

// The image decoder trusts a JPEG's marker segments: a Huffman table with more
// than 256 codes overruns its tables, and a scan that names a table no DHT
// segment defined decodes from uninitialised memory. This walks the segments
// the way the decoder does, before it sees them, and refuses such a file.
//
// Returns false and sets *problem (when not null) to a one-line description
// if `data` is a JPEG whose segments would drive the decoder outside its
// tables. Everything else passes, non-JPEG data and JPEGs the decoder refuses
// by itself included: the decoder stays the judge of what it can decode.
bool check_jpeg_segments(const uint8_t* data, size_t size, std::string* problem);

}  // namespace slv
