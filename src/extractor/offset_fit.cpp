// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/offset_fit.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halvex {

namespace {

// Bytes are compared in blocks of this size, so that a mismatch early in a long held range
// costs one block of the budget, not the whole range.
constexpr std::size_t kCompareBlock = 256;

// The bytes held in [begin, end) of the file, read once, and the comparison of a run of
// bytes against them at one offset.
class HeldWindow {
  public:
    HeldWindow(std::uint64_t begin, std::uint64_t end, const ByteRanges& held)
        : begin_(begin), ranges_(held.held_within(begin, end)) {}

    Result<void> load(const HeldReader& read) {
        if (ranges_.empty()) return {};
        bytes_.resize(static_cast<std::size_t>(ranges_.back().end - begin_));
        for (const ByteRange& r : ranges_) {
            const std::span<std::uint8_t> into(bytes_.data() + (r.begin - begin_),
                                               static_cast<std::size_t>(r.size()));
            if (Result<void> got = read(r.begin, into); !got) return got;
        }
        return {};
    }

    // Whether `run`, placed at `offset` and cut at `end`, equals every held byte it
    // overlaps. Adds the bytes compared to `spent`.
    bool agrees(std::span<const std::uint8_t> run, std::uint64_t offset, std::uint64_t end,
                std::uint64_t& spent) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                                   [](std::uint64_t o, const ByteRange& r) { return o < r.end; });
        for (; it != ranges_.end() && it->begin < end; ++it) {
            const std::uint64_t from = std::max(it->begin, offset);
            const std::uint64_t to = std::min(it->end, end);
            const std::uint8_t* mine = run.data() + (from - offset);
            const std::uint8_t* theirs = bytes_.data() + (from - begin_);
            for (std::uint64_t left = to - from; left > 0;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompareBlock));
                spent += n;
                if (std::memcmp(mine, theirs, n) != 0) return false;
                mine += n;
                theirs += n;
                left -= n;
            }
        }
        return true;
    }

  private:
    std::uint64_t begin_;
    std::vector<ByteRange> ranges_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

Result<OffsetFit> fit_offset(std::span<const std::uint8_t> bytes, std::uint64_t lo,
                             std::uint64_t hi, std::uint64_t file_size, const ByteRanges& held,
                             const HeldReader& read, std::uint64_t compare_budget) {
    using Kind = OffsetFit::Kind;
    hi = std::min(hi, file_size);
    if (lo > hi) return OffsetFit{};

    const std::uint64_t window_end = std::min(file_size, hi + bytes.size());
    HeldWindow window(lo, window_end, held);
    if (Result<void> loaded = window.load(read); !loaded) return loaded.cause();

    std::uint64_t spent = 0;
    const auto fits = [&](std::uint64_t offset) {
        return window.agrees(bytes, offset, std::min(file_size, offset + bytes.size()), spent);
    };
    const auto out_of_budget = [&] { return spent > compare_budget; };

    std::uint64_t first = lo;
    while (!fits(first)) {
        if (first == hi) return OffsetFit{};
        ++first;
        if (out_of_budget()) return OffsetFit{Kind::kAmbiguous, first, hi};
    }
    std::uint64_t last = hi;
    while (last > first && !fits(last)) {
        --last;
        if (out_of_budget()) return OffsetFit{Kind::kAmbiguous, first, last};
    }
    return OffsetFit{first == last ? Kind::kUnique : Kind::kAmbiguous, first, last};
}

}  // namespace halvex
