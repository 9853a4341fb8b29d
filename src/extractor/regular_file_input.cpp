// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/regular_file_input.h"

#include <algorithm>
#include <cstring>

namespace halvex {

// Reads a recording file in order, straight into the caller's memory or through a buffer made on
// first need. read() picks the way on each call, and both ways pass through counted(), which
// lowers left_ and marks the end of input when a read returns no bytes.
Result<std::unique_ptr<InputSource>> RegularFileInput::open(const std::filesystem::path& path,
                                                            std::uint64_t size) {
    struct stat st {};
    Result<FileHandle> file = open_recording_file(path, st);
    if (!file) return file.cause();
    return std::unique_ptr<InputSource>(std::make_unique<RegularFileInput>(std::move(*file), size));
}

Result<std::size_t> RegularFileInput::counted(Result<std::size_t> n) {
    if (n) {
        // Clamped because the file may have grown past the size it was opened with, and the
        // unsigned count would wrap. At 0, a read that meets an empty buffer goes straight to the
        // file.
        left_ -= std::min<std::uint64_t>(left_, *n);
        if (*n == 0) set_end(InputEnd::kEnd);
    }
    return n;
}

Result<std::size_t> RegularFileInput::read(std::span<std::uint8_t> dst) {
    if (buffer_begin_ == buffer_end_ && (dst.size() >= kDirectReadSize || left_ <= dst.size())) {
        return counted(file_.read_some(dst));
    }
    if (buffer_begin_ == buffer_end_) {
        // More of the file than `dst` takes is left: a buffer for up to that much.
        if (!buffer_) {
            capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kReadBufferSize));
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
        }
        Result<std::size_t> n = counted(file_.read_some({buffer_.get(), capacity_}));
        if (!n) return n;
        buffer_begin_ = 0;
        buffer_end_ = *n;
    }
    const std::size_t take = std::min(dst.size(), buffer_end_ - buffer_begin_);
    std::memcpy(dst.data(), buffer_.get() + buffer_begin_, take);
    buffer_begin_ += take;
    return take;
}

}  // namespace halvex
