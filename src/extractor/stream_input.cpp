// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/stream_input.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/input_wait.h"
#include "platform/os_error.h"

namespace halvex {

Result<std::unique_ptr<InputSource>> StreamInput::open_stdin(std::chrono::milliseconds idle) {
    // A descriptor of its own: closing it leaves standard input to the process.
    FileHandle fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd.is_open()) return last_os_error("dup", "-");
    return std::unique_ptr<InputSource>(std::make_unique<StreamInput>(std::move(fd), idle));
}

Result<std::unique_ptr<InputSource>> StreamInput::open(const std::filesystem::path& path,
                                                       std::chrono::milliseconds idle) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer where cancelling cannot
    // reach it.
    Result<FileHandle> fd = FileHandle::open_read(path, O_NONBLOCK);
    if (!fd) return fd.cause();
    return std::unique_ptr<InputSource>(std::make_unique<StreamInput>(std::move(*fd), idle));
}

Result<std::size_t> StreamInput::read(std::span<std::uint8_t> dst) {
    if (ended()) return std::size_t{0};
    // The descriptor may block (standard input is not ours to change): read only what is
    // there. A FIFO that never had a writer is not ready, so its 0 means the writer left.
    Result<bool> ready = input_ready(fd_.fd());
    if (!ready) return ready.cause();
    if (!*ready) return std::size_t{0};
    Result<std::size_t> n = fd_.read_some(dst);
    if (!n) {
        if (n.cause().code == EAGAIN) return std::size_t{0};
        return n;
    }
    if (*n == 0) {
        set_end(InputEnd::kEnd);
    } else {
        data_came();
    }
    return n;
}

}  // namespace halvex
