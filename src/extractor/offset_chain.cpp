// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/offset_chain.h"

#include <algorithm>

namespace halvex {

OffsetChain::OffsetChain(std::uint64_t anchor, std::uint64_t file_size)
    : anchor_(anchor), file_size_(file_size) {}

std::optional<OffsetChain> OffsetChain::restore(std::uint64_t anchor, std::uint64_t file_size,
                                                std::vector<Run> runs) {
    // Far beyond any real file or gap: the sums below cannot overflow.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 48;
    OffsetChain chain(anchor, file_size);
    if (file_size > kLimit || anchor > file_size) return std::nullopt;
    for (const Run& r : runs) {
        if (r.min_gap > r.gap || r.gap > kLimit || r.bounds.lo > r.bounds.hi ||
            r.bounds.hi > file_size || r.size > file_size) {
            return std::nullopt;
        }
    }
    chain.runs_ = std::move(runs);
    if (!chain.propagate()) return std::nullopt;
    return chain;
}

bool OffsetChain::add_run(std::uint64_t min_gap, std::uint64_t max_gap, std::uint64_t size) {
    runs_.push_back({min_gap, max_gap, size, {0, file_size_}});
    return propagate();
}

bool OffsetChain::narrow(std::size_t i, std::uint64_t lo, std::uint64_t hi) {
    Bounds& b = runs_[i].bounds;
    b.lo = std::max(b.lo, lo);
    b.hi = std::min(b.hi, hi);
    return propagate();
}

// Forwards: run i begins `min_gap` to `gap` bytes after run i-1 ends. Backwards: run i-1
// ends `min_gap` to `gap` bytes before run i begins.
bool OffsetChain::propagate() {
    std::uint64_t prev_lo = anchor_;
    std::uint64_t prev_hi = anchor_;
    for (Run& r : runs_) {
        r.bounds.lo = std::max(r.bounds.lo, prev_lo + r.min_gap);
        r.bounds.hi = std::min({r.bounds.hi, prev_hi + r.gap, file_size_});
        if (r.bounds.lo > r.bounds.hi) return false;
        prev_lo = r.bounds.lo + r.size;
        prev_hi = r.bounds.hi + r.size;
    }
    for (std::size_t i = runs_.size(); i-- > 1;) {
        const Run& next = runs_[i];
        Run& r = runs_[i - 1];
        // next.lo - gap - size may be negative: then it does not bound r.
        const std::uint64_t reach = next.gap + r.size;
        if (next.bounds.lo > reach) r.bounds.lo = std::max(r.bounds.lo, next.bounds.lo - reach);
        if (next.bounds.hi < r.size + next.min_gap) return false;
        r.bounds.hi = std::min(r.bounds.hi, next.bounds.hi - r.size - next.min_gap);
        if (r.bounds.lo > r.bounds.hi) return false;
    }
    return true;
}

}  // namespace halvex
