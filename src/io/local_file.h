#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slv {

// The importers' only way to the file system. A scene file names other files
// (buffers, images, material libraries) by relative references; these helpers
// turn such a reference into a local path next to the file and read it. They
// never run a shell, expand variables or touch the network: a reference is a
// path, nothing else.

// The largest file an importer reads (buffers and images included). glTF
// lengths are 32-bit, and the image decoder takes an int size.
inline constexpr uint64_t kMaxImportFileBytes = 0x7fffffffull;

// Reads a whole regular file. False, with `problem` set to a short reason
// ("no such file", "not a regular file", "larger than 2 GiB", ...), when it
// cannot; `bytes` is then empty.
bool read_local_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem);

// True if `path` names a regular file that can be opened for reading.
bool is_readable_file(const std::string& path);

// Decodes %XX escapes (RFC 3986). A '%' not followed by two hex digits, and
// every other character, '+' included, stands for itself.
std::string percent_decode(const std::string& reference);

// The folder part of `path` without the trailing slash: "" for a bare file
// name, "/" for a file in the root folder.
std::string parent_folder(const std::string& path);

// `reference` resolved against `folder` ("" is the working folder). A
// reference that starts with '/' is taken as it is. Dot segments stay: the
// operating system resolves them, so "../textures/a.png" is legitimate.
std::string resolve_reference(const std::string& folder, const std::string& reference);

// The file's extension in lower case, without the dot ("" when it has none).
std::string lower_case_extension(const std::string& path);

}  // namespace slv
