#include "io/local_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Closes the file on every way out of read_local_file.
struct OpenFile {
    std::FILE* file = nullptr;
    ~OpenFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

}  // namespace

bool read_local_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem) {
    bytes.clear();
    OpenFile open;
    open.file = std::fopen(path.c_str(), "rb");
    if (open.file == nullptr) {
        problem = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    // The size comes from the open file, so a file swapped after the check
    // cannot make us read something else; devices and folders are refused
    // because their size says nothing about what a read returns.
    struct stat status {};
    if (fstat(fileno(open.file), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "not a regular file";
        return false;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > kMaxImportFileBytes) {
        problem = "larger than 2 GiB";
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), open.file) != bytes.size()) {
        bytes.clear();
        problem = "read error";
        return false;
    }
    return true;
}

bool is_readable_file(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    OpenFile open;
    open.file = std::fopen(path.c_str(), "rb");
    return open.file != nullptr;
}

std::string percent_decode(const std::string& reference) {
    std::string decoded;
    decoded.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

}  // namespace slv
