// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extractor/offset_chain.h"
#include "platform/result.h"

namespace halvex {

class RepairFile;

// The bytes of one copy that came after a gap in the stream, run by run, until evidence
// fixes where each run belongs in its file. A lost packet carried anything from 0 to 184
// bytes, so after a gap the offset is known only within bounds (OffsetChain). A run is
// written into the file only at the one offset, of those the bounds allow, where it agrees
// with bytes the file already holds (from other copies). Where the next record began is no
// evidence: anything may come between two records, so a copy's last byte need not be its
// file's last byte. Runs
// that no evidence fixes yet wait, in memory, for later copies to bring some; they are
// forgotten at the end. Never a guess.
class UnplacedCopy {
  public:
    // One run of the copy: its bytes until it is placed.
    struct Run {
        bool placed = false;
        std::vector<std::uint8_t> bytes;  // while not placed
    };

    // The copy's certain bytes end at `anchor` of a file of `file_size` bytes.
    UnplacedCopy(std::uint64_t anchor, std::uint64_t file_size);
    // A copy as chain() and runs() gave it (kept for a later run): nothing when the runs do
    // not match the chain's.
    static std::optional<UnplacedCopy> restore(OffsetChain chain, std::vector<Run> runs,
                                               std::uint64_t file_size);

    // A run begins after a gap of `min_gap` to `max_gap` bytes. Returns false when no offset
    // is left for it.
    bool begin_run(std::uint64_t min_gap, std::uint64_t max_gap);
    // Bytes of the run begun last, in order: written at once when its offset is known,
    // otherwise kept, and the run placed when the bytes so far fix its offset. Answers
    // false when they contradict the file (the copy is then to be forgotten).
    Result<bool> add(RepairFile& file, std::span<const std::uint8_t> bytes);
    // Places every run that the evidence now fixes, as often as placing one fixes another.
    // Answers false when the copy contradicts the file or itself.
    Result<bool> place_what_fits(RepairFile& file);

    // Bytes kept for runs not placed yet.
    std::uint64_t unplaced_bytes() const { return unplaced_bytes_; }
    bool all_placed() const { return unplaced_bytes_ == 0; }
    const OffsetChain& chain() const { return chain_; }
    const std::vector<Run>& runs() const { return runs_; }

  private:
    Result<bool> try_place(RepairFile& file, std::size_t index);
    Result<bool> place(RepairFile& file, std::size_t index, std::uint64_t offset);
    Result<bool> put_common_part(RepairFile& file, std::span<const std::uint8_t> bytes,
                                 std::uint64_t first, std::uint64_t last);

    OffsetChain chain_;
    std::vector<Run> runs_;
    std::uint64_t file_size_;
    std::uint64_t unplaced_bytes_ = 0;
};

}  // namespace halvex
