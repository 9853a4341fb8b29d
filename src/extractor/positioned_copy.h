// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/copy_writer.h"
#include "extractor/first_output_error.h"
#include "extractor/repair_file.h"
#include "extractor/unplaced_copy.h"

namespace halvex {

// A copy that helps rebuild a file across the copies of a carousel (repair): its bytes go
// to the offsets where they belong, and only where they agree with the bytes already held.
//
// Until the first gap, offsets are certain; certain bytes are compared with the held ones
// block by block (RepairFile::put_certain): agreeing blocks are confirmed, differing ones
// disputed, and a copy that differs in most of its bytes is a newer version of the file,
// which starts over from its first difference. After a gap the lost packets
// may have carried anything from 0 to 184 bytes each, so the runs that follow are placed
// only where held bytes fix their offsets (UnplacedCopy). position() counts the bytes received,
// as if nothing was lost: the body ends no later than that, and earlier when the next
// record's header shows up in it.
//
// Up to its first gap a copy's bytes are certain from the body's start. A file that
// missed ranges when the copy began may be whole as soon as the copy's certain bytes have
// passed the last of them, or have passed one far enough to place the runs that earlier
// copies left after it: at each such point (whole_at) the copy writes what it holds, places
// what it can, and the store completes a whole file then, without waiting for the copy's
// end.
class PositionedCopy final : public CopyWriter {
  public:
    // `file`: the file being rebuilt, open for this copy (RepairFile::open_copy); null for a
    // copy that is only counted. The store keeps the file while the copy is in use.
    PositionedCopy(std::string display_name, RepairFile* file, std::span<std::uint8_t> buffer,
                   std::uint64_t declared_size, FirstOutputError& errors);
    // A copy only counted, from body offset `position` on: the rest of a copy whose file
    // became whole before its end.
    static std::unique_ptr<PositionedCopy> counting_rest(std::string display_name,
                                                         std::uint64_t position,
                                                         std::uint64_t declared_size,
                                                         FirstOutputError& errors);

    bool try_whole() override;
    // Later bytes begin a new run, after the held-back bytes and up to 184 bytes for each
    // lost packet.
    bool gap(const StreamGap& gap, std::uint64_t held_back) override;
    // Writes out the buffer, places what the held bytes fix of the runs after a gap and
    // keeps the rest for later copies, tries the file's kept runs again and closes the part
    // file (an error is recorded and leaves the file incomplete).
    // A body that ends shorter than the gaps the stream showed can explain lost packets the
    // counter could not see (a multiple of 16): the bytes it received after the loss went
    // to offsets too early. Where that loss was is not known, so every byte this copy added
    // after the last one it agreed with held bytes on is given up again, and its runs still
    // waiting for a place with it.
    void cut_short() override;
    // A body that ran past its end lost packets the counter could not see, whatever gaps
    // the stream showed: the same bytes are given up.
    void ran_past() override;
    CopyEnd end() override;

  private:
    // How far past a missing range the copy reads before it tries to place the runs kept
    // after it: enough held bytes to tell their one offset.
    static constexpr std::uint64_t kAnchorBytes = 4096;

    void store_run(const Run& run) override;
    // What cut_short and ran_past do: the bytes this copy added after the last ones it
    // agreed with held bytes on, and its runs still waiting for a place, are given up.
    void give_up_unvouched();
    // Places the file's kept runs and closes the copy; whether the file is whole.
    bool close();
    void fail(const Error& cause);
    // What comes next can no longer make the file whole at a checkpoint.
    void drop_checkpoints() {
        whole_at_ = UINT64_MAX;
        checkpoints_.clear();
    }

    RepairFile* file_;
    std::uint64_t declared_size_;
    FirstOutputError& errors_;
    std::optional<UnplacedCopy> unplaced_;  // from the first gap on
    std::uint64_t shown_loss_ = 0;          // the most bytes the gaps shown may have lost
    RepairFile::CopyTally tally_;
    // The points at which the file may become whole, the next one first (whole_at_ is it).
    std::vector<std::uint64_t> checkpoints_;
};

}  // namespace halvex
