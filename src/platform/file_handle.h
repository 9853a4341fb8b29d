// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "platform/result.h"

namespace halvex {

// A move-only owner of a file descriptor. The destructor closes it and never throws.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // The program opens files only through these three (close-on-exec, retried on EINTR).
    // A failure's cause (Result::cause) carries the errno, "open" and the path; its text is
    // the system's message alone.

    // Opens an existing file for reading, with further open(2) flags (e.g. O_NONBLOCK).
    static Result<FileHandle> open_read(const std::filesystem::path& path, int flags = 0);
    // Opens for writing with the given open(2) flags (O_WRONLY is implied) and mode 0666 & ~umask.
    static Result<FileHandle> open_write(const std::filesystem::path& path, int flags);
    // Opens for reading and writing with the given open(2) flags and mode 0666 & ~umask.
    static Result<FileHandle> open_read_write(const std::filesystem::path& path, int flags);
    // Opens a regular file for reading and gives its size in `size`. A FIFO or device put in
    // its place cannot stall the open, and it, a folder or anything else that is not a
    // regular file is refused (EINVAL).
    static Result<FileHandle> open_regular(const std::filesystem::path& path, std::uint64_t& size);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Gives up ownership of the descriptor.
    int release() { return std::exchange(fd_, -1); }

    // One read(2), retried on EINTR. Returns the bytes read; 0 at the end of the file.
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
    // Writes all bytes, looping over short writes.
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    // Writes all bytes at `offset` (pwrite), leaving the file position alone.
    Result<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Fills `buffer` from `offset` (pread); fewer bytes only at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // Sets the file's length (ftruncate): cut, or extended with zero bytes.
    Result<void> resize(std::uint64_t size);
    // The size of the open file (fstat).
    Result<std::uint64_t> size() const;
    Result<void> sync();
    // Closes now and reports the error close(2) gives.
    Result<void> close();

  private:
    int fd_ = -1;
};

// The size of the file at `path` from the file system, or an error text.
Result<std::uint64_t> file_size_of(const std::filesystem::path& path);

// The whole content of the file at `path`, read to its end (files under /proc, whose size
// says 0, too).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace halvex
