// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>

#include "extractor/input_source.h"
#include "platform/file_handle.h"

namespace halvex {

// A stream of unknown length: standard input, a FIFO or a character device (a tuner's dvr
// device). Reads take what is there; at nothing it waits for input (poll), and it ends when
// the writer closes its end (or the device says end of file), or after the idle limit.
// A FIFO is opened without waiting for a writer: the wait covers that too.
class StreamInput final : public InputSource {
  public:
    // Standard input ("-"), through a descriptor of its own.
    static Result<std::unique_ptr<InputSource>> open_stdin(std::chrono::milliseconds idle);
    static Result<std::unique_ptr<InputSource>> open(const std::filesystem::path& path,
                                                     std::chrono::milliseconds idle);

    Result<std::size_t> read(std::span<std::uint8_t> dst) override;
    Result<void> wait(const CancelSignal& cancel) override { return wait_on(fd_.fd(), cancel); }

    // A descriptor opened as open() and open_stdin() do.
    StreamInput(FileHandle fd, std::chrono::milliseconds idle)
        : InputSource(idle), fd_(std::move(fd)) {}

  private:
    FileHandle fd_;
};

}  // namespace halvex
