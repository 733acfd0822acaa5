#pragma once

#include <cstdint>
#include <string>

namespace slv {

// The importers' way from a scene file to the files it names. A scene file
// names other files (buffers, images, material libraries) by relative
// references; these helpers turn such a reference into a local path next to
// the file and read it. They never run a shell, expand variables or touch
// the network: a reference is a path, nothing else.

// The largest scene file (or buffer) an importer reads. glTF lengths are
// 32-bit, and the parsers take int sizes.
inline constexpr uint64_t kMaxImportFileBytes = 0x7fffffffull;

// Reads a whole regular file of at most kMaxImportFileBytes (FileContents).
// False, with `problem` set to what went wrong ("Cannot open file (No such
// file or directory)"), when it cannot; `bytes` is then empty.
bool read_local_file(const std::string& path, std::string& bytes, std::string& problem);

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
