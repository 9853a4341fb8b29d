// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "extractor/input_source.h"
#include "platform/file_handle.h"

namespace halvex {

// A recording file, read to its end behind a read buffer of up to 4 MiB, made when a small
// read first needs it.
class RegularFileInput final : public InputSource {
  public:
    static constexpr std::size_t kReadBufferSize = 4 * 1024 * 1024;

    // `size`: the size the reader took for the file. A folder is refused.
    static Result<std::unique_ptr<InputSource>> open(const std::filesystem::path& path,
                                                     std::uint64_t size);

    // From the read buffer when it holds data, otherwise by refilling it with one read of
    // up to 4 MiB. A large request, or one that can take the rest of the file (by the size
    // the reader took), meeting an empty buffer is read straight into `dst`, saving a copy.
    Result<std::size_t> read(std::span<std::uint8_t> dst) override;

    // A file open() has opened and checked.
    RegularFileInput(FileHandle file, std::uint64_t size) : file_(std::move(file)), left_(size) {}

  private:
    static constexpr std::size_t kDirectReadSize = 64 * 1024;

    Result<std::size_t> counted(Result<std::size_t> n);

    FileHandle file_;
    std::uint64_t left_;  // of the size the reader took for the file, bytes not read yet
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t buffer_begin_ = 0;
    std::size_t buffer_end_ = 0;
};

}  // namespace halvex
