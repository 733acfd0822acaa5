#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace slv {

// A whole file read into memory under a size cap, for loaders of files that
// may come from anywhere (a download, a broken disk). What is not a regular
// file is refused before a byte is read: a FIFO would block the reader
// forever and a device such as /dev/zero never ends. A file over the cap is
// refused by its size before it is read, and a file that grows past the cap
// while it is read is refused too, so no file costs more memory than the cap.
class FileContents {
  public:
    enum class Status {
        Read,
        CannotOpen,      // missing, or no permission
        NotRegularFile,  // a directory, FIFO, device or socket
        TooLarge,
        ReadFailed,
        OutOfMemory,
    };

    // Never throws; an allocation that fails gives OutOfMemory.
    static FileContents read(const std::string& path, uint64_t max_bytes);

    bool ok() const { return status_ == Status::Read; }
    Status status() const { return status_; }
    const std::string& bytes() const { return bytes_; }
    // Moves the bytes out, leaving this empty.
    std::string take_bytes() { return std::move(bytes_); }
    // What went wrong followed by the path, as one log line ("Not a regular
    // file (FIFO): shaders/x.comp"); callers keep their own message for
    // CannotOpen.
    std::string describe_failure(const std::string& path) const;
    // What went wrong, without the path ("Not a regular file (FIFO)").
    const std::string& problem() const { return problem_; }

  private:
    Status status_ = Status::CannotOpen;
    std::string bytes_;
    std::string problem_;
};

}  // namespace slv
