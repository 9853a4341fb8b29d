// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "extractor/input_source.h"
#include "platform/file_handle.h"
#include "platform/file_watch.h"

namespace halvex {

// A recording that is still being written, read as it grows. At its current end it waits
// for the file to change (FileWatch: no polling) and goes on; it ends when it has not grown
// for the idle limit, when it became shorter than what was read of it (truncated), or when
// its path no longer names it (removed, renamed, or another file put in its place) once
// everything written to it has been read.
class FollowedFileInput final : public InputSource {
  public:
    static Result<std::unique_ptr<InputSource>> open(const std::filesystem::path& path,
                                                     std::chrono::milliseconds idle);

    Result<std::size_t> read(std::span<std::uint8_t> dst) override;
    Result<void> wait(const CancelSignal& cancel) override;

    // A file open() has opened, checked and begun to watch.
    FollowedFileInput(std::filesystem::path path, FileHandle file, FileWatch watch, dev_t device,
                      ino_t inode, std::chrono::milliseconds idle)
        : InputSource(idle),
          path_(std::move(path)),
          file_(std::move(file)),
          watch_(std::move(watch)),
          device_(device),
          inode_(inode) {}

  private:
    // At the current end: whether the file was truncated or replaced.
    void check_end();

    std::filesystem::path path_;
    FileHandle file_;
    FileWatch watch_;
    dev_t device_;
    ino_t inode_;
    std::uint64_t offset_ = 0;  // bytes read
};

}  // namespace halvex
