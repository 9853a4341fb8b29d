// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/input_source.h"

#include "extractor/followed_file_input.h"
#include "extractor/regular_file_input.h"
#include "extractor/stream_input.h"
#include "extractor/udp_input.h"
#include "platform/input_wait.h"
#include "platform/os_error.h"
#include "platform/udp_address.h"
#include "platform/utf8.h"

namespace halvex {

// Opens the source that fits an origin's kind and gives live sources their shared wait with an
// idle limit. `wait_on` measures that limit from the last data, not from its own call, and marks
// the source as ended when the limit passes; a caller therefore has to check `ended` after a wait
// that succeeded.
Result<FileHandle> open_recording_file(const std::filesystem::path& path, struct stat& st) {
    Result<FileHandle> file = FileHandle::open_read(path);
    if (!file) return file;
    if (::fstat(file->fd(), &st) != 0) return last_os_error("fstat", path);
    // POSIX lets a folder be opened for reading, so the open alone does not rule one out; the
    // later reads would fail with a less helpful error.
    if (S_ISDIR(st.st_mode)) {
        return Error{
            "\"" + path_text(path) + "\" is a folder, not a recording: choose the recordings in it",
            EISDIR, "open", path};
    }
    return file;
}

Result<void> InputSource::wait(const CancelSignal&) {
    return {};
}

Result<void> InputSource::wait_on(int fd, const CancelSignal& cancel,
                                  std::optional<std::chrono::milliseconds> sooner) {
    std::optional<std::chrono::milliseconds> left;
    // With an idle limit of 0, `left` stays empty and the wait has no deadline of its own.
    if (idle_.count() > 0) {
        // With a limit of 5000 ms and the last data 3000 ms ago, 2000 ms are left. Waits that
        // return early thus use up the same limit instead of restarting it.
        left = idle_ -
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_data_);
        if (left->count() <= 0) {
            set_end(InputEnd::kIdle);
            return {};
        }
    }
    // With 2000 ms left, a `sooner` of 50 ms wins and its timeout leaves the source open. On a tie
    // the idle limit wins, so that the timeout ends the source.
    const bool sooner_first = sooner && (!left || *sooner < *left);
    Result<InputWait> waited = wait_for_input(fd, cancel, sooner_first ? sooner : left);
    if (!waited) return waited.cause();
    // The limit passed without a byte: whatever the next read finds, the source has ended.
    if (*waited == InputWait::kTimedOut && !sooner_first) set_end(InputEnd::kIdle);
    return {};
}

Result<std::unique_ptr<InputSource>> open_input_source(const SourceOrigin& origin,
                                                       std::uint64_t size,
                                                       std::chrono::milliseconds idle) {
    switch (origin.kind) {
        case SourceOrigin::Kind::kFile:
            // A plain file takes no idle limit, as it is not waited on for new data.
            return RegularFileInput::open(origin.path, size);
        case SourceOrigin::Kind::kFollowedFile:
            return FollowedFileInput::open(origin.path, idle);
        case SourceOrigin::Kind::kStdin:
            return StreamInput::open_stdin(idle);
        case SourceOrigin::Kind::kStream:
            return StreamInput::open(origin.path, idle);
        case SourceOrigin::Kind::kUdp: {
            // For a UDP origin, `path` holds the text of the address, not a file name.
            Result<UdpAddress> address = UdpAddress::parse(origin.path.native());
            if (!address) return address.cause();
            return UdpInput::open(*address, idle);
        }
    }
    // Reached only if `kind` holds a value outside the cases above.
    return Error{"unknown source kind"};
}

}  // namespace halvex
