// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/session_log.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace halvex {

bool SessionLog::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) {
        Result<FileHandle> opened = FileHandle::open_write(path_, O_CREAT | O_APPEND);
        if (!opened) return false;
        Result<std::uint64_t> size = opened->size();
        if (!size) return false;
        file_ = std::move(*opened);
        end_ = *size;
    }
    ssize_t written;
    do {
        written = ::write(file_.fd(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size())) {
        end_ += line.size();
        return true;
    }
    // A short write (a full disk): take the fragment back, so that a later line does not
    // continue it.
    if (written > 0 && ::ftruncate(file_.fd(), static_cast<off_t>(end_)) != 0) {
        // Nothing more to do: logging is best effort.
    }
    return false;
}

}  // namespace halvex
