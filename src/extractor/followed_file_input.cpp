// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/followed_file_input.h"

#include <sys/stat.h>

namespace halvex {

// Reads a recording while it grows. `open` pairs the file with a watch and remembers its device
// and inode; `read` counts the bytes it gets, and when it gets none, `check_end` decides whether
// the source has ended or the caller should `wait` for the next change.
Result<std::unique_ptr<InputSource>> FollowedFileInput::open(const std::filesystem::path& path,
                                                             std::chrono::milliseconds idle) {
    // Watched first, so that no change after the open goes unseen.
    Result<FileWatch> watch = FileWatch::open(path);
    struct stat st {};
    Result<FileHandle> file = open_recording_file(path, st);
    if (!file) return file.cause();
    // Checked after the file's own error, so that a path that cannot be opened is reported as such
    // and not as a failed watch.
    if (!watch) return Error{"cannot watch the recording for growth: " + watch.error()};
    return std::unique_ptr<InputSource>(std::make_unique<FollowedFileInput>(
        path, std::move(*file), std::move(*watch), st.st_dev, st.st_ino, idle));
}

Result<std::size_t> FollowedFileInput::read(std::span<std::uint8_t> dst) {
    if (ended()) return std::size_t{0};
    Result<std::size_t> n = file_.read_some(dst);
    if (!n) return n;
    if (*n > 0) {
        offset_ += *n;
        data_came();
    } else {
        check_end();
    }
    return n;
}

void FollowedFileInput::check_end() {
    // With 1000 bytes read and a size of 600 now, the file was cut. An equal size only means that
    // nothing new has come.
    if (Result<std::uint64_t> size = file_.size(); size && *size < offset_) {
        set_end(InputEnd::kTruncated);
        return;
    }
    struct stat st {};
    // Device and inode together identify a file, so a new file under the same path is noticed
    // although the open handle still reads the old one.
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
        set_end(InputEnd::kReplaced);
    }
}

Result<void> FollowedFileInput::wait(const CancelSignal& cancel) {
    Result<void> waited = wait_on(watch_.fd(), cancel);
    // The changes seen so far are looked at by the next read.
    watch_.drain();
    return waited;
}

}  // namespace halvex
