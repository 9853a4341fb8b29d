#include "extractor/repair_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace halvex {

namespace {

constexpr std::size_t kCompareBlock = 1024 * 1024;

}  // namespace

RepairFile::RepairFile(std::string display_name, std::filesystem::path final_path,
                       std::filesystem::path part_path, std::uint64_t declared_size)
    : display_name_(std::move(display_name)),
      final_path_(std::move(final_path)),
      part_path_(std::move(part_path)),
      declared_size_(declared_size) {}

Result<void> RepairFile::open_copy() {
    const int flags = O_NOFOLLOW | (copies_ == 0 ? O_CREAT | O_TRUNC : 0);
    Result<FileHandle> file = FileHandle::open_read_write(part_path_, flags);
    if (!file) return Error{file.error()};
    file_ = std::move(*file);
    ++copies_;
    return {};
}

Result<void> RepairFile::close_copy() {
    return file_.close();
}

void RepairFile::commit() {
    if (Result<FileHandle> file = FileHandle::open_read(part_path_)) (void)file->sync();
}

Result<bool> RepairFile::put(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                             ByteRanges* into) {
    const std::uint64_t end = offset + bytes.size();
    for (const ByteRange& held : held_.held_within(offset, end)) {
        if (scratch_.empty()) scratch_.resize(kCompareBlock);
        for (std::uint64_t at = held.begin; at < held.end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(held.end - at, kCompareBlock));
            Result<std::size_t> got = file_.read_at(at, {scratch_.data(), n});
            if (!got) return Error{got.error()};
            if (*got != n || std::memcmp(scratch_.data(), bytes.data() + (at - offset), n) != 0) {
                return false;
            }
            at += n;
        }
    }
    for (const ByteRange& gap : held_.missing_within(offset, end)) {
        if (Result<void> w =
                file_.write_all_at(gap.begin, bytes.subspan(gap.begin - offset, gap.size()));
            !w) {
            return Error{w.error()};
        }
        (into != nullptr ? *into : held_).add(gap.begin, gap.end);
    }
    return true;
}

void RepairFile::hold_only_prefix(std::uint64_t end) {
    held_.clear();
    held_.add(0, end);
}

Result<void> RepairFile::settle() {
    Result<FileHandle> file = FileHandle::open_read_write(part_path_, O_NOFOLLOW);
    if (!file) return Error{file.error()};
    Result<std::uint64_t> written = file->size();
    if (!written) return Error{written.error()};
    // Unconfirmed bytes may lie in the holes: they become zero bytes, as the holes past
    // the end of what was written do when the file is extended.
    const std::uint64_t inside = std::min(*written, declared_size_);
    std::vector<std::uint8_t> zeros;
    for (const ByteRange& hole : held_.missing_within(0, inside)) {
        if (::fallocate(file->fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(hole.begin), static_cast<off_t>(hole.size())) == 0) {
            continue;
        }
        if (errno != EOPNOTSUPP && errno != ENOSYS) return Error{last_os_error_text()};
        if (zeros.empty()) zeros.assign(kCompareBlock, 0);
        for (std::uint64_t at = hole.begin; at < hole.end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(hole.end - at, zeros.size()));
            if (Result<void> w = file->write_all_at(at, {zeros.data(), n}); !w) return w;
            at += n;
        }
    }
    if (Result<void> r = file->resize(declared_size_); !r) return r;
    (void)file->sync();  // committing to disk is best-effort
    return file->close();
}

}  // namespace halvex
