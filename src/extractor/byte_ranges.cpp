// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/byte_ranges.h"

#include <algorithm>

namespace halvex {

// Keeps a sorted list of ranges that neither overlap nor touch, and finds its place in it by
// binary search. Because of that spacing the ends ascend along with the begins, so a search can go
// by end alone. add and remove leave the list in that form, and the queries depend on it.
std::vector<ByteRange>::const_iterator ByteRanges::first_ending_after(std::uint64_t offset) const {
    return std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                            [](std::uint64_t o, const ByteRange& r) { return o < r.end; });
}

void ByteRanges::add(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    // Every range that overlaps or touches [begin, end) merges into it.
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                                  [](const ByteRange& r, std::uint64_t b) { return r.end < b; });
    auto last = first;
    // Touching counts: with 0-10 and 20-30 held, adding 10-20 takes in both and leaves the single
    // range 0-30.
    while (last != ranges_.end() && last->begin <= end) {
        begin = std::min(begin, last->begin);
        end = std::max(end, last->end);
        ++last;
    }
    if (first == last) {
        // Nothing merged, so first is the next range after the new one and inserting there keeps
        // the order.
        ranges_.insert(first, ByteRange{begin, end});
        return;
    }
    *first = ByteRange{begin, end};
    ranges_.erase(first + 1, last);
}

void ByteRanges::add(const ByteRanges& other) {
    for (const ByteRange& r : other.ranges_) add(r.begin, r.end);
}

void ByteRanges::remove(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    // The ranges that overlap [begin, end) keep only their parts outside it.
    auto first = std::upper_bound(ranges_.begin(), ranges_.end(), begin,
                                  [](std::uint64_t b, const ByteRange& r) { return b < r.end; });
    auto last = first;
    std::vector<ByteRange> kept;
    while (last != ranges_.end() && last->begin < end) {
        // Both tests can hold for one range: removing 4-6 from 0-10 keeps 0-4 and 6-10.
        if (last->begin < begin) kept.push_back({last->begin, begin});
        if (last->end > end) kept.push_back({end, last->end});
        ++last;
    }
    // Erasing invalidates the old iterators; the returned one marks where the kept parts belong.
    first = ranges_.erase(first, last);
    ranges_.insert(first, kept.begin(), kept.end());
}

bool ByteRanges::covers(std::uint64_t begin, std::uint64_t end) const {
    if (begin >= end) return true;
    const auto it = first_ending_after(begin);
    // One range must hold it all, since two neighbours always have a hole between them.
    return it != ranges_.end() && it->begin <= begin && it->end >= end;
}

std::uint64_t total_size(const std::vector<ByteRange>& ranges) {
    std::uint64_t sum = 0;
    for (const ByteRange& r : ranges) sum += r.size();
    return sum;
}

std::vector<ByteRange> ByteRanges::held_within(std::uint64_t begin, std::uint64_t end) const {
    std::vector<ByteRange> out;
    for (auto it = first_ending_after(begin); it != ranges_.end() && it->begin < end; ++it) {
        out.push_back({std::max(begin, it->begin), std::min(end, it->end)});
    }
    return out;
}

std::vector<ByteRange> ByteRanges::missing_within(std::uint64_t begin, std::uint64_t end) const {
    std::vector<ByteRange> out;
    std::uint64_t at = begin;
    for (const ByteRange& held : held_within(begin, end)) {
        if (held.begin > at) out.push_back({at, held.begin});
        // With 2-4 held, asking for 0-6 gives 0-2 here and 4-6 after the loop.
        at = held.end;
    }
    if (at < end) out.push_back({at, end});
    return out;
}

}  // namespace halvex
