// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace halvex {

// A half-open range of byte offsets, [begin, end).
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    std::uint64_t size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// The number of offsets in `ranges`.
std::uint64_t total_size(const std::vector<ByteRange>& ranges);

// A set of byte offsets kept as sorted, disjoint, non-adjacent ranges: the parts of a file
// that are held. Its size grows with the number of holes, never with the bytes it covers.
class ByteRanges {
  public:
    // Adds [begin, end); an empty range adds nothing.
    void add(std::uint64_t begin, std::uint64_t end);
    void add(const ByteRanges& other);
    // Takes [begin, end) out of the set.
    void remove(std::uint64_t begin, std::uint64_t end);
    void clear() { ranges_.clear(); }

    bool empty() const { return ranges_.empty(); }
    // Whether every offset of [begin, end) is in the set (true for an empty range).
    bool covers(std::uint64_t begin, std::uint64_t end) const;
    // Whether any offset of [begin, end) is in the set.
    bool intersects(std::uint64_t begin, std::uint64_t end) const {
        const auto it = first_ending_after(begin);
        return begin < end && it != ranges_.end() && it->begin < end;
    }
    // The number of offsets in the set, and of those in [begin, end).
    std::uint64_t total() const { return total_size(ranges_); }
    std::uint64_t overlap(std::uint64_t begin, std::uint64_t end) const {
        return total_size(held_within(begin, end));
    }

    // The parts of [begin, end) in the set, and those not in it, in order.
    std::vector<ByteRange> held_within(std::uint64_t begin, std::uint64_t end) const;
    std::vector<ByteRange> missing_within(std::uint64_t begin, std::uint64_t end) const;

    const std::vector<ByteRange>& ranges() const { return ranges_; }

  private:
    // The first range that ends after `offset`.
    std::vector<ByteRange>::const_iterator first_ending_after(std::uint64_t offset) const;

    std::vector<ByteRange> ranges_;
};

}  // namespace halvex
