// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

namespace halvex {

// Wraps the POSIX descriptor calls and hands their failures back as errors built from errno. The
// open functions share one helper that adds close-on-exec, and open_regular builds on open_read.
// Reads and writes start again when a signal interrupts them, and the write loops carry on after
// short counts. A descriptor has one owner: moving it out leaves -1 behind, which is not passed to
// close(2).
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// open(2) with close-on-exec and mode 0666 & ~umask, retried on EINTR.
Result<FileHandle> open_with(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_os_error("open", path);
    return FileHandle(fd);
}

}  // namespace

// O_RDONLY is 0 on Linux and adds no bit, so `flags` must not bring an access mode of its own.
Result<FileHandle> FileHandle::open_read(const std::filesystem::path& path, int flags) {
    return open_with(path, flags | O_RDONLY);
}

Result<FileHandle> FileHandle::open_write(const std::filesystem::path& path, int flags) {
    return open_with(path, flags | O_WRONLY);
}

Result<FileHandle> FileHandle::open_read_write(const std::filesystem::path& path, int flags) {
    return open_with(path, flags | O_RDWR);
}

Result<FileHandle> FileHandle::open_regular(const std::filesystem::path& path,
                                            std::uint64_t& size) {
    // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared again because it means
    // nothing for a regular file's reads.
    Result<FileHandle> file = open_read(path, O_NONBLOCK);
    if (!file) return file;
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the file that was opened even
    // if the path has been replaced since.
    if (::fstat(file->fd(), &st) != 0) return last_os_error("fstat", path);
    // A folder opens for reading without error and is refused here; `file` closes the descriptor
    // on return.
    if (!S_ISREG(st.st_mode)) return os_error(EINVAL, "open", path);
    const int flags = ::fcntl(file->fd(), F_GETFL);
    if (flags >= 0) ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK);
    // Set only after the checks have passed: on failure the caller's `size` is untouched.
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

Result<std::size_t> FileHandle::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_os_error("read");
    }
}

Result<void> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error("write");
        }
        // After a short write only the rest is left: if 4 of 10 bytes were taken, the next round
        // writes the last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> FileHandle::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error("pwrite");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        // The offset moves with the span: 4 of 10 bytes written at 100 leave 6 to write at 104.
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<std::size_t> FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error("pread");
        }
        // End of the file. Reading 16 bytes from offset 90 of a 100-byte file gets 10, then 0, and
        // returns 10.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void> FileHandle::resize(std::uint64_t size) {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return last_os_error("ftruncate");
    }
    return {};
}

Result<std::uint64_t> FileHandle::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_os_error("fstat");
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> FileHandle::sync() {
    if (::fsync(fd_) != 0) return last_os_error("fsync");
    return {};
}

Result<void> FileHandle::close() {
    // Forgotten before the call, so neither the destructor nor a second close() can close the
    // number again, even when this one fails.
    const int fd = std::exchange(fd_, -1);
    // EINTR counts as closed: Linux has freed the descriptor by then, and a retry could hit a
    // number another thread has just been given.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_os_error("close");
    return {};
}

Result<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_os_error("stat", path);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Result<FileHandle> file = FileHandle::open_read(path);
    if (!file) return file.cause();
    std::string text;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        Result<std::size_t> got = file->read_some(buffer);
        if (!got) {
            // read_some knows no path, so it is added to the error here.
            Error error = got.cause();
            error.path = path;
            return error;
        }
        if (*got == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

}  // namespace halvex
