// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "platform/file_handle.h"
#include "platform/result.h"

namespace halvex {

// Tells when a file may have changed, without polling: its descriptor becomes readable
// when the file is written or truncated, its attributes or its links change (it was
// removed, or another file was renamed over it), or it is moved. It says nothing of what
// changed: the caller looks. inotify on Linux.
class FileWatch {
  public:
    static Result<FileWatch> open(const std::filesystem::path& path);

    // Readable while notifications wait (see wait_for_input).
    int fd() const { return inotify_.fd(); }
    // Forgets the notifications that wait, so that fd() is readable again only for later
    // changes.
    void drain();

  private:
    explicit FileWatch(FileHandle inotify) : inotify_(std::move(inotify)) {}

    FileHandle inotify_;
};

}  // namespace halvex
