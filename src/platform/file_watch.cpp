// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace halvex {

// Sets up an inotify watch on one path and empties its event queue on request.
Result<FileWatch> FileWatch::open(const std::filesystem::path& path) {
    FileHandle inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.is_open()) return last_os_error("inotify_init1", path);
    constexpr std::uint32_t kChanges =
        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
    // The watch stays with the file found now: one renamed over the path later needs a new
    // FileWatch.
    if (::inotify_add_watch(inotify.fd(), path.c_str(), kChanges) < 0) {
        return last_os_error("inotify_add_watch", path);
    }
    return FileWatch(std::move(inotify));
}

void FileWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    // Discards events until read fails with EAGAIN, which relies on IN_NONBLOCK: a blocking
    // descriptor would hang here.
    for (;;) {
        const ssize_t n = ::read(inotify_.fd(), buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace halvex
