// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/positioned_copy.h"

#include <algorithm>
#include <cassert>
#include <functional>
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
    if (file_ != nullptr) {
        // Past the end of a missing range, and past where a run kept from an earlier copy
        // may begin, the copy's bytes may complete the file or place that run.
        std::vector<std::uint64_t> points = file_->unplaced_run_limits();
        for (const ByteRange& missing : file_->missing()) points.push_back(missing.end);
        for (const std::uint64_t point : points) {
            if (point + kAnchorBytes < declared_size_) checkpoints_.push_back(point + kAnchorBytes);
        }
        // The nearest last, as try_whole takes them.
        std::sort(checkpoints_.begin(), checkpoints_.end(), std::greater<>());
        checkpoints_.erase(std::unique(checkpoints_.begin(), checkpoints_.end()),
                           checkpoints_.end());
        if (!checkpoints_.empty()) whole_at_ = checkpoints_.back();
    }
}

bool PositionedCopy::try_whole() {
    while (!checkpoints_.empty() && checkpoints_.back() <= position_) checkpoints_.pop_back();
    whole_at_ = checkpoints_.empty() ? UINT64_MAX : checkpoints_.back();
    if (!storing() || unplaced_) return false;
    flush();
    if (!storing()) return false;
    if (Result<void> placed = file_->place_unplaced(); !placed) {
        fail(placed.cause());
        return false;
    }
    return file_->whole();
}

std::unique_ptr<PositionedCopy> PositionedCopy::counting_rest(std::string display_name,
                                                              std::uint64_t position,
                                                              std::uint64_t declared_size,
                                                              FirstOutputError& errors) {
    auto copy = std::make_unique<PositionedCopy>(std::move(display_name), nullptr,
                                                 std::span<std::uint8_t>{}, declared_size, errors);
    copy->position_ = position;
    return copy;
}

bool PositionedCopy::gap(const StreamGap& gap, std::uint64_t held_back) {
    flush();
    // The held-back bytes are given up with the gap, at their places.
    if (gap.exact_bytes && (!storing() || !unplaced_)) {
        // The stream tells the gap's size: what follows is as certain as what came before,
        // as if nothing was lost but those bytes.
        position_ += held_back + *gap.exact_bytes;
        return true;
    }
    // What follows is no longer certain.
    drop_checkpoints();
    if (!storing()) {
        position_ += held_back;
        return true;
    }
    if (!unplaced_) unplaced_.emplace(position_, declared_size_);
    position_ += held_back;
    const std::uint64_t least = gap.exact_bytes.value_or(0);
    const std::uint64_t lost =
        gap.exact_bytes.value_or(std::uint64_t{gap.lost_packets} * kMaxPayloadPerPacket);
    shown_loss_ += lost;
    if (!unplaced_->begin_run(held_back + least, held_back + lost)) {
        // No offset is left for what follows: nothing more of this copy counts.
        unplaced_.reset();
        stop_storing();
    }
    return true;
}

void PositionedCopy::store_run(const Run& run) {
    if (unplaced_) {
        const Result<bool> added = unplaced_->add(*file_, run.bytes);
        if (!added) {
            fail(added.cause());
        } else if (!*added) {
            // The runs after a gap contradict the file: nothing more of this copy counts.
            unplaced_.reset();
            stop_storing();
        }
        return;
    }
    Result<bool> agreed = file_->put_certain(run.offset, run.bytes, tally_);
    if (agreed && !*agreed) {
        // Certain bytes that differ from the held ones in most places: the broadcast changed
        // the file. What this copy carried before its first difference is the same in both
        // versions; the file starts over from there.
        drop_checkpoints();
        const std::uint64_t from = std::min(tally_.first_difference, run.offset);
        tally_ = {};
        if (Result<void> begun = file_->start_new_version(from); !begun) {
            fail(begun.cause());
            return;
        }
        agreed = file_->put_certain(run.offset, run.bytes, tally_);
    }
    if (!agreed) fail(agreed.cause());
}

void PositionedCopy::fail(const Error& cause) {
    drop_checkpoints();
    errors_.record("write output file", display_name(), cause);
    unplaced_.reset();
    stop_storing();
}

void PositionedCopy::cut_short() {
    // Short by no more than the gaps the stream showed may have lost: nothing more is known.
    if (unplaced_ && declared_size_ - std::min(position(), declared_size_) <= shown_loss_) return;
    give_up_unvouched();
}

void PositionedCopy::ran_past() {
    give_up_unvouched();
}

void PositionedCopy::give_up_unvouched() {
    if (file_ == nullptr || !storing()) return;
    flush();
    // The bounds of the runs after the gaps do not hold either.
    unplaced_.reset();
    file_->forget_copy_from(tally_.agreed_end);
}

CopyEnd PositionedCopy::end() {
    if (file_ == nullptr) return CopyEnd::kIncomplete;
    flush();
    if (unplaced_ && storing()) {
        const Result<bool> placed = unplaced_->place_what_fits(*file_);
        if (!placed) fail(placed.cause());
        if (placed && *placed && unplaced_) file_->keep_unplaced(std::move(*unplaced_));
        unplaced_.reset();
    }
    return close() ? CopyEnd::kWhole : CopyEnd::kIncomplete;
}

bool PositionedCopy::close() {
    if (storing()) {
        // This copy's bytes may place runs that earlier copies left.
        if (Result<void> placed = file_->place_unplaced(); !placed) fail(placed.cause());
    }
    if (Result<void> closed = file_->close_copy(); !closed) {
        errors_.record("write output file", display_name(), closed.cause());
        return false;
    }
    return file_->whole();
}

}  // namespace halvex
