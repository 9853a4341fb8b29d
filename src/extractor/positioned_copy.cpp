#include "extractor/positioned_copy.h"

#include <cassert>
#include <utility>

namespace halvex {

PositionedCopy::PositionedCopy(std::string display_name, RepairFile* file,
                               std::span<std::uint8_t> buffer, std::uint64_t declared_size,
                               FirstOutputError& errors)
    : CopyWriter(std::move(display_name), buffer, file != nullptr),
      file_(file),
      declared_size_(declared_size),
      errors_(errors) {
    assert(file_ == nullptr || !buffer.empty());
}

bool PositionedCopy::gap(const StreamGap& gap, std::uint64_t held_back) {
    flush();
    position_ += held_back + gap.assumed_bytes();
    assumed_ = true;
    return true;
}

void PositionedCopy::store_run(const Run& run) {
    Result<bool> agreed = file_->put(run.offset, run.bytes, assumed_ ? &assumed_ranges_ : nullptr);
    if (agreed && !*agreed) {
        if (assumed_) {
            // The assumed offsets are wrong: nothing more of this copy counts.
            stop_storing();
            assumed_ranges_.clear();
            return;
        }
        // Certain bytes that differ: the broadcast changed the file. This copy's earlier
        // runs, all certain, are on disk already, written or found equal.
        file_->hold_only_prefix(run.offset);
        agreed = file_->put(run.offset, run.bytes, nullptr);
    }
    if (!agreed) {
        errors_.record("write output file", display_name(), agreed.error());
        stop_storing();
    }
}

CopyEnd PositionedCopy::end(std::uint64_t stream_offset) {
    if (file_ == nullptr) return CopyEnd::kIncomplete;
    flush();
    if (Result<void> closed = file_->close_copy(); !closed) {
        errors_.record("write output file", display_name(), closed.error());
        return CopyEnd::kIncomplete;
    }
    if (assumed_) {
        // Assumed offsets hold only when the copy ended exactly at its declared size; the
        // next record must then begin right there.
        if (storing() && position_ == declared_size_ && !assumed_ranges_.empty()) {
            ended_at_ = stream_offset;
            return CopyEnd::kWaiting;
        }
        assumed_ranges_.clear();
    }
    // The certain bytes before a gap may be the last ones the file needed.
    return file_->whole() ? CopyEnd::kWhole : CopyEnd::kIncomplete;
}

bool PositionedCopy::next_record_began(std::uint64_t stream_offset) {
    if (stream_offset != ended_at_) return false;
    file_->hold(assumed_ranges_);
    assumed_ranges_.clear();
    return file_->whole();
}

}  // namespace halvex
