#include "util/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace slv {

namespace {

// The first allocation for a file whose size stat reports as 0 (files under
// /proc do); it grows from there up to the cap.
constexpr uint64_t kFirstChunk = 64 * 1024;

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "directory";
    }
    if (S_ISFIFO(mode)) {
        return "FIFO";
    }
    if (S_ISCHR(mode)) {
        return "character device";
    }
    if (S_ISBLK(mode)) {
        return "block device";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    return "special file";
}

std::string too_large(uint64_t size, uint64_t max_bytes) {
    return "File too large: " + std::to_string(size) + " bytes (at most " +
           std::to_string(max_bytes) + ")";
}

// Closes the descriptor on every path out of read().
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

FileContents FileContents::read(const std::string& path, uint64_t max_bytes) {
    FileContents file;
    // O_NONBLOCK: opening a FIFO that has no writer would wait for one; the
    // type check below then refuses it. Regular files ignore the flag.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        file.problem_ = std::string("Cannot open file (") + std::strerror(errno) + ")";
        return file;
    }
    // The type and size of the file that was opened, not of whatever the path
    // names a moment later.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        file.status_ = Status::ReadFailed;
        file.problem_ = std::string("Cannot read file (") + std::strerror(errno) + ")";
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.status_ = Status::NotRegularFile;
        file.problem_ = std::string("Not a regular file (") + file_kind(info.st_mode) + ")";
        return file;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > max_bytes) {
        file.status_ = Status::TooLarge;
        file.problem_ = too_large(size, max_bytes);
        return file;
    }
    try {
        // One byte more than the file holds shows whether it grew meanwhile.
        file.bytes_.resize(std::min(std::max(size + 1, kFirstChunk), max_bytes + 1));
        size_t total = 0;
        for (;;) {
            if (total == file.bytes_.size()) {
                if (total > max_bytes) {
                    file.status_ = Status::TooLarge;
                    file.problem_ = too_large(total, max_bytes) + " and still growing";
                    file.bytes_ = std::string();
                    return file;
                }
                file.bytes_.resize(std::min<uint64_t>(uint64_t{total} * 2, max_bytes + 1));
            }
            const ssize_t count = ::read(fd.get(), &file.bytes_[total], file.bytes_.size() - total);
            if (count == 0) {
                break;
            }
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                file.status_ = Status::ReadFailed;
                file.problem_ = std::string("Cannot read file (") + std::strerror(errno) + ")";
                file.bytes_ = std::string();
                return file;
            }
            total += static_cast<size_t>(count);
        }
        file.bytes_.resize(total);
    } catch (const std::bad_alloc&) {
        file.status_ = Status::OutOfMemory;
        file.problem_ = "Out of memory reading file";
        file.bytes_ = std::string();
        return file;
    }
    file.status_ = Status::Read;
    return file;
}

std::string FileContents::describe_failure(const std::string& path) const {
    return problem_ + ": " + path;
}

}  // namespace slv
