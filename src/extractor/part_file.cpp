// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/part_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

namespace {

// Owns the open handle and passes each operation except zero straight to it, so its errors reach
// the caller unchanged.
class SystemPartFile final : public PartFile {
  public:
    explicit SystemPartFile(FileHandle file) : file_(std::move(file)) {}
    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        return file_.write_all_at(offset, bytes);
    }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return file_.read_at(offset, buffer);
    }
    Result<std::uint64_t> size() override { return file_.size(); }
    Result<void> resize(std::uint64_t size) override { return file_.resize(size); }
    Result<void> zero(std::uint64_t offset, std::uint64_t length) override;
    Result<void> sync() override { return file_.sync(); }
    Result<void> close() override { return file_.close(); }

  private:
    FileHandle file_;
};

// Punches a hole where the kernel and file system can, and otherwise overwrites the range block by
// block.
Result<void> SystemPartFile::zero(std::uint64_t offset, std::uint64_t length) {
    // fallocate rejects a zero length with EINVAL, so an empty range has to succeed here.
    if (length == 0) return {};
    // Linux accepts FALLOC_FL_PUNCH_HOLE only together with FALLOC_FL_KEEP_SIZE.
    if (::fallocate(file_.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(offset), static_cast<off_t>(length)) == 0) {
        return {};
    }
    // Only these two errors mean that holes are unavailable; another one, such as EIO, is a real
    // failure and is returned.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return last_os_error("fallocate");
    // A file system without holes: zero bytes are written.
    constexpr std::size_t kZeroBlock = 1024 * 1024;
    // Never larger than the range: 2.5 MiB takes one 1 MiB buffer and three writes, of 1, 1 and
    // 0.5 MiB.
    const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(length, kZeroBlock), 0);
    for (std::uint64_t at = offset; at < offset + length;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset + length - at, zeros.size()));
        if (Result<void> w = file_.write_all_at(at, {zeros.data(), n}); !w) return w;
        at += n;
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<PartFile>> open_part_file(const std::filesystem::path& path, PartOpen how) {
    // O_NOFOLLOW refuses a link only in the last path component. Reopening must not add O_TRUNC,
    // which would discard the bytes of earlier copies.
    const int flags = O_NOFOLLOW | (how == PartOpen::kCreate ? O_CREAT | O_TRUNC : 0);
    Result<FileHandle> file = FileHandle::open_read_write(path, flags);
    if (!file) return file.cause();
    return std::unique_ptr<PartFile>(std::make_unique<SystemPartFile>(std::move(*file)));
}

Result<void> rename_part_file(const std::filesystem::path& part,
                              const std::filesystem::path& final_path) {
    // rename cannot cross file systems (EXDEV), so both paths must be on the same one.
    if (std::rename(part.c_str(), final_path.c_str()) != 0)
        return last_os_error("rename", final_path);
    return {};
}

}  // namespace halvex
