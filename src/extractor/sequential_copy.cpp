// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/sequential_copy.h"

#include <cassert>
#include <utility>

namespace halvex {

// The base is initialised before file_, so the null test sees the pointer before it is moved away.
SequentialCopy::SequentialCopy(std::string display_name, std::unique_ptr<PartFile> file,
                               std::span<std::uint8_t> buffer, std::uint64_t declared_size,
                               bool damaged, FirstOutputError& errors)
    : CopyWriter(std::move(display_name), buffer, file != nullptr),
      file_(std::move(file)),
      declared_size_(declared_size),
      damaged_(damaged),
      errors_(errors) {
    assert(file_ == nullptr || !buffer.empty());
}

bool SequentialCopy::gap(const StreamGap&, std::uint64_t) {
    damaged_ = true;
    return false;
}

// Resetting file_ makes end() skip its flush, and stop_storing() has to go with it because this
// method uses file_ without a null test.
void SequentialCopy::store_run(const Run& run) {
    if (Result<void> written = file_->write_at(run.offset, run.bytes); !written) {
        errors_.record("write output file", display_name(), written.cause());
        damaged_ = true;
        (void)file_->close();
        file_.reset();
        stop_storing();
    }
}

// The last run is still in the buffer and must be written before the close. The file is closed on
// either path, but after a failed write only that first error is recorded.
CopyEnd SequentialCopy::end() {
    if (file_) {
        const Run run = take_run();
        Result<void> flushed =
            run.bytes.empty() ? Result<void>{} : file_->write_at(run.offset, run.bytes);
        if (flushed) {
            (void)file_->sync();  // committing to disk is best-effort
            flushed = file_->close();
        } else {
            (void)file_->close();
        }
        file_.reset();
        if (!flushed) {
            errors_.record("flush output file", display_name(), flushed.cause());
            damaged_ = true;
        }
    }
    // With 1000 bytes declared, a position of 999 is truncated; 1000 is complete only if damaged_
    // is still false.
    return position_ < declared_size_ || damaged_ ? CopyEnd::kReceivedTruncated
                                                  : CopyEnd::kReceivedComplete;
}

}  // namespace halvex
