// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/file_handle.h"

namespace halvex {

// The line-per-event log of one session. Nothing is opened until the first line; the file
// is opened for appending (created if missing) and kept open until the log is destroyed.
// When opening fails the line is dropped and the next line tries again.
class SessionLog {
  public:
    explicit SessionLog(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Appends `line` (which carries its own line feed) with one write(2) under the lock, so
    // that lines never interleave. A line that cannot be written whole is cut off again, so
    // the file never holds a partial line followed by another. Returns whether the line is
    // in the file; callers may ignore it.
    bool append(std::string_view line);

  private:
    std::filesystem::path path_;
    std::mutex mutex_;
    FileHandle file_;
    std::uint64_t end_ = 0;  // size of the file after its last whole line
};

}  // namespace halvex
