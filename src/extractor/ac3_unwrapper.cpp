// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/ac3_unwrapper.h"

#include <algorithm>
#include <optional>

namespace halvex {

namespace {

// The key of a plausible AC-3 sync frame header at `b`, or nothing (see Ac3Unwrapper).
std::optional<std::uint16_t> header_key(const std::uint8_t* b) {
    if (b[0] != 0x0B || b[1] != 0x77) return std::nullopt;
    // With b[4] = 0x1E and b[5] = 0x40 the sample rate code is 0, the frame size code 30 and the
    // bitstream id 8, so the header is plausible and its key is 0x1E40.
    const unsigned fscod = b[4] >> 6;
    const unsigned frmsizecod = b[4] & 0x3F;
    const unsigned bsid = b[5] >> 3;
    if (fscod == 3 || frmsizecod >= 38 || bsid > 16) return std::nullopt;
    return static_cast<std::uint16_t>((b[4] << 8) | b[5]);
}

}  // namespace

void Ac3Unwrapper::take(std::span<const std::uint8_t> payload, bool data_start, ByteSink& out) {
    if (data_start) {
        // A PES packet whose data was shorter than a header opens with none.
        if (peeking_) judge_start(out);
        peeking_ = true;
    }
    if (peeking_) {
        // A header may be split over payloads: after one of 3 bytes, the next gives up its first 4
        // and only its rest goes on to hold().
        const std::size_t take = std::min(kHeaderSize - peek_fill_, payload.size());
        std::copy_n(payload.begin(), take, peek_.begin() + static_cast<std::ptrdiff_t>(peek_fill_));
        peek_fill_ += take;
        payload = payload.subspan(take);
        if (peek_fill_ < kHeaderSize) return;
        judge_start(out);
    }
    hold(payload, out);
}

void Ac3Unwrapper::hold(std::span<const std::uint8_t> bytes, ByteSink& out) {
    if (bytes.empty()) return;
    if (!trial_) {
        out.put(bytes);
        return;
    }
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    if (held_.size() >= kHoldLimit) end_trial(mode_ == Mode::kUnknown, out);
}

void Ac3Unwrapper::judge_start(ByteSink& out) {
    // This view stays valid below: resetting peek_fill_ leaves the bytes in peek_ alone.
    const std::span<const std::uint8_t> start(peek_.data(), peek_fill_);
    const std::optional<std::uint16_t> key =
        peek_fill_ == kHeaderSize ? header_key(peek_.data()) : std::nullopt;
    peeking_ = false;
    peek_fill_ = 0;
    if (trial_) {
        if (key == trial_key_) {
            marks_.push_back(held_.size());
            held_.insert(held_.end(), peek_.begin(), peek_.end());
            if (marks_.size() == kEvidence) end_trial(true, out);
            return;
        }
        // The held bytes go out first to keep stream order; a header with another key then goes on
        // below and may open a trial of its own.
        end_trial(false, out);
    }
    if (!key) {
        if (mode_ == Mode::kUnknown) mode_ = Mode::kPlain;
        hold(start, out);
        return;
    }
    if (mode_ == Mode::kWraps && *key == key_) return;  // the header goes
    trial_ = true;
    trial_key_ = *key;
    marks_.assign(1, 0);
    held_.assign(peek_.begin(), peek_.end());
}

void Ac3Unwrapper::end_trial(bool wraps, ByteSink& out) {
    trial_ = false;
    if (wraps) {
        mode_ = Mode::kWraps;
        key_ = trial_key_;
        // With 100 data bytes after each header the marks are 0, 107 and 214: the loop puts an
        // empty span, then bytes 7 to 106, then 114 to 213, and the rest starts at 221.
        std::size_t at = 0;
        for (const std::size_t mark : marks_) {
            out.put(std::span(held_).subspan(at, mark - at));
            at = mark + kHeaderSize;
        }
        out.put(std::span(held_).subspan(at));
    } else {
        // A service already known to wrap stays so, with its old key, when a trial of another key
        // fails.
        if (mode_ == Mode::kUnknown) mode_ = Mode::kPlain;
        out.put(held_);
    }
    held_.clear();
    marks_.clear();
}

void Ac3Unwrapper::flush(ByteSink& out) {
    if (peeking_ || peek_fill_ > 0) {
        peeking_ = false;
        // The unfinished start joins the held bytes before the trial is decided, so it goes out
        // behind them and in full.
        hold({peek_.data(), peek_fill_}, out);
        peek_fill_ = 0;
    }
    if (trial_) end_trial(mode_ == Mode::kUnknown, out);
}

}  // namespace halvex
