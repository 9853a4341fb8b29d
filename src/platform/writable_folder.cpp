// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/writable_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

namespace {

// The probe's name: hidden, and unique to this process and call.
std::filesystem::path probe_path(const std::filesystem::path& folder) {
    static std::atomic<unsigned> counter = 0;
    return folder / (".halvex-write-check-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)));
}

}  // namespace

Result<void> check_writable_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return last_os_error("stat", folder);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR, "stat", folder);

    // A leftover of a process that had this one's id is passed by, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path probe = probe_path(folder);
        Result<FileHandle> file = FileHandle::open_write(probe, O_CREAT | O_EXCL);
        if (!file) {
            if (file.cause().code == EEXIST) continue;
            return os_error(file.cause().code, "create a file in", folder);
        }
        const std::uint8_t byte = 0;
        Result<void> written = file->write_all({&byte, 1});
        if (written) written = file->close();
        ::unlink(probe.c_str());
        if (!written) return os_error(written.cause().code, "write a file in", folder);
        return {};
    }
    return os_error(EEXIST, "create a file in", folder);
}

}  // namespace halvex
