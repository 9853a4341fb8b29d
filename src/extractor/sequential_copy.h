// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "extractor/copy_writer.h"
#include "extractor/first_output_error.h"
#include "extractor/part_file.h"

namespace halvex {

// A copy received on its own, by the best-copy rule: every byte goes where the last one
// ended, so after a gap the following bytes move up into the place of the lost ones, and
// the copy is damaged (reported truncated whatever arrives). At its end the part file holds
// the copy as it came, for the store to keep or promote.
class SequentialCopy final : public CopyWriter {
  public:
    // `file`: the part file, just created; null for a copy that is only counted. `damaged`:
    // the stream lost bytes before the body began (while the header or name was read).
    SequentialCopy(std::string display_name, std::unique_ptr<PartFile> file,
                   std::span<std::uint8_t> buffer, std::uint64_t declared_size, bool damaged,
                   FirstOutputError& errors);

    // Marks the copy damaged; held-back bytes are still to be written.
    bool gap(const StreamGap& gap, std::uint64_t held_back) override;
    // Writes out the buffer, commits the file to disk (best-effort) and closes it. A write
    // or close error is recorded and makes the copy truncated.
    CopyEnd end() override;
    // Never waits.

  private:
    // A write error is recorded, damages the copy and closes the file: the rest is only
    // counted.
    void store_run(const Run& run) override;

    std::unique_ptr<PartFile> file_;
    std::uint64_t declared_size_;
    bool damaged_;
    FirstOutputError& errors_;
};

}  // namespace halvex
