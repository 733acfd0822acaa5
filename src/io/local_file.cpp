/*
 * Reads a file whole and works out the paths that lead to it. Only read_local_file opens a file;
 * the other functions just rework strings, with '/' as the one separator.
 */
#include "io/local_file.h"

#include <cctype>

#include "util/file_contents.h"

namespace slv {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool read_local_file(const std::string& path, std::string& bytes, std::string& problem) {
    FileContents file = FileContents::read(path, kMaxImportFileBytes);
    if (!file.ok()) {
        bytes.clear();
        problem = file.problem();
        return false;
    }
    bytes = file.take_bytes();
    return true;
}

std::string percent_decode(const std::string& reference) {
    std::string decoded;
    decoded.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        // Two more characters must follow the '%'. "%20" gives 2 * 16 + 0 = 32, a space; decoded
        // text is not scanned again, so "%2520" ends as "%20".
        if (reference[i] == '%' && i + 2 < reference.size()) {
            const int high = hex_value(reference[i + 1]);
            const int low = hex_value(reference[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += reference[i];
    }
    return decoded;
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    // For "/a.gltf" the slash is at 0 and substr would give "", which means the working folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolve_reference(const std::string& folder, const std::string& reference) {
    if (folder.empty() || (!reference.empty() && reference[0] == '/')) {
        return reference;
    }
    return folder.back() == '/' ? folder + reference : folder + "/" + reference;
}

std::string lower_case_extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: "v1.2/mesh" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        // tolower is undefined for negative values other than EOF, which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

}  // namespace slv
