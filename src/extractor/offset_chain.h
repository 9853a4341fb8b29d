// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace halvex {

// Where each run of a copy may begin in its file, when the runs are separated by gaps of
// unknown size. A copy's bytes up to its first gap are certain; after that, run i begins
// between 0 and `gap` bytes after run i-1 ended (the lost packets' payload), and no run
// begins past the file's end. (A gap may also have a least size: body bytes held back
// before it, then given up with it.) Evidence
// about one run (its bytes fit only some offsets) narrows it, and through the gaps its
// neighbours.
//
// The bounds are those of a chain of differences, so one pass forwards and one backwards
// make every run's bounds as tight as the constraints allow.
class OffsetChain {
  public:
    struct Bounds {
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        bool fixed() const { return lo == hi; }
        bool operator==(const Bounds&) const = default;
    };

    // One run: the gap before it (`min_gap` to `gap` bytes), its size and its bounds.
    struct Run {
        std::uint64_t min_gap = 0;
        std::uint64_t gap = 0;
        std::uint64_t size = 0;
        Bounds bounds;
    };

    // The certain bytes of the copy end at `anchor`; every run lies in a file of
    // `file_size` bytes, so none begins past it.
    OffsetChain(std::uint64_t anchor, std::uint64_t file_size);
    // A chain as runs() gave it (kept for a later run): nothing when the runs do not fit
    // the file or one another.
    static std::optional<OffsetChain> restore(std::uint64_t anchor, std::uint64_t file_size,
                                              std::vector<Run> runs);

    // A run of `size` bytes came after a gap of `min_gap` to `max_gap` bytes; it is run
    // size() - 1. Returns false when no offsets are left for it (it would begin past the
    // file's end).
    bool add_run(std::uint64_t min_gap, std::uint64_t max_gap, std::uint64_t size);
    // The last run grew by `more` bytes (it is still being received). Later runs and the
    // end are not known yet, so no bounds change.
    void extend_last_run(std::uint64_t more) { runs_.back().size += more; }
    // Evidence about run `i`: it begins within [lo, hi]. Returns false when no offsets are
    // left for some run.
    bool narrow(std::size_t i, std::uint64_t lo, std::uint64_t hi);

    std::size_t size() const { return runs_.size(); }
    const Bounds& bounds(std::size_t i) const { return runs_[i].bounds; }
    std::uint64_t run_size(std::size_t i) const { return runs_[i].size; }
    std::uint64_t anchor() const { return anchor_; }
    const std::vector<Run>& runs() const { return runs_; }

  private:
    bool propagate();

    std::uint64_t anchor_;
    std::uint64_t file_size_;
    std::vector<Run> runs_;
};

}  // namespace halvex
