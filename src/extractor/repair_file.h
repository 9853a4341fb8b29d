// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extractor/block_votes.h"
#include "extractor/byte_ranges.h"
#include "extractor/offset_fit.h"
#include "extractor/part_file.h"
#include "extractor/repair_state.h"
#include "extractor/unplaced_copy.h"
#include "platform/result.h"

namespace halvex {

// The most bytes of unplaced runs one file keeps.
inline constexpr std::uint64_t kMaxUnplacedBytes = 64 * 1024 * 1024;

// One broadcast file being rebuilt from several copies: its part file, written only at the
// offsets where bytes belong, and the ranges of it that are held. A copy is written between
// open_copy and close_copy; the file stays closed between copies, so the number of files
// being rebuilt is not limited by the descriptors a process may hold. Every operation on
// the part file goes through the store's opener.
//
// A file that an earlier run left incomplete, with its state beside it, is rebuilt further
// in its place (resumed): the bytes it holds stay, and the new ones go into its holes.
class RepairFile {
  public:
    // `opener` outlives the file (it is the store's).
    RepairFile(std::string display_name, std::filesystem::path final_path,
               std::filesystem::path part_path, std::uint64_t declared_size,
               const PartFileOpener& opener);
    // Goes on with the file at `final_path` from the state an earlier run kept. Should a
    // newer version of the file begin, it is rebuilt in `part_path` and the file in the
    // folder is left as it was.
    RepairFile(std::string display_name, std::filesystem::path final_path,
               std::filesystem::path part_path, RepairState state, const PartFileOpener& opener);
    // A file of the declared size that an earlier run completed, in the folder with no
    // state beside it: held whole, in its place, and read back once (block by block, as
    // copies are compared with it) for the digests of its blocks.
    static std::unique_ptr<RepairFile> completed_earlier(std::string display_name,
                                                         std::filesystem::path final_path,
                                                         std::filesystem::path part_path,
                                                         std::uint64_t declared_size,
                                                         const PartFileOpener& opener);

    const std::string& display_name() const { return display_name_; }
    const std::filesystem::path& final_path() const { return final_path_; }
    const std::filesystem::path& part_path() const { return part_path_; }
    std::uint64_t declared_size() const { return declared_size_; }
    const ByteRanges& held() const { return held_; }
    unsigned copies() const { return copies_; }
    // Whether the file is rebuilt in its place in the folder (resumed), not in a part file.
    bool in_place() const { return part_path_ == final_path_; }
    // Whether an earlier run began the file (it was resumed from a kept state).
    bool resumed() const { return resumed_; }
    // The bytes this run added to what the file holds.
    std::uint64_t added() const { return added_; }
    // Every byte held, and no block disputed without a majority.
    bool whole() const { return votes_.open_disputes() == 0 && held_.covers(0, declared_size_); }
    std::vector<ByteRange> missing() const { return held_.missing_within(0, declared_size_); }
    // The blocks whose copies disagree with no majority yet.
    std::vector<ByteRange> disputed() const { return votes_.disputed_ranges(); }
    // The least number of copies that agreed on any block of the file (1: received once).
    std::uint32_t confirmations() const { return votes_.confirmations(std::max(copies_, 1u)); }
    // The ranges corrected in place since the last call: a majority of copies overruled the
    // bytes held there.
    std::vector<ByteRange> take_corrected();
    // Whether the file was completed (it is then in its place, in the folder).
    bool completed() const { return completed_; }
    // Whether this run vouches for the file's bytes. A file found complete in the folder
    // (completed_earlier) may be one that no run completed, such as a damaged copy kept
    // whole by the best-copy rule: it is vouched for only once this run's copies carried
    // every block of it whole, and compared.
    bool vouched() const { return !found_whole_ || compared_.covers(0, declared_size_); }
    // The file is complete and now in its place at final_path: later copies are compared
    // with it there, and correct it there.
    void mark_completed();

    // Opens the part file for one more copy: the first copy creates (or empties) it, later
    // ones reopen it.
    Result<void> open_copy();
    Result<void> close_copy();
    // Commits the part file to disk (fsync), best-effort as for every finished file.
    void commit();

    // Puts a run of bytes that belong at `offset`. Where the file already holds bytes they
    // are compared, and nothing at all is written when any differ (the answer is then
    // false). Otherwise the bytes not held yet are written and held.
    Result<bool> put(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    // How a copy's certain bytes compared with the held ones so far.
    struct CopyTally {
        std::uint64_t compared = 0;   // held bytes the copy carried
        std::uint64_t differing = 0;  // of those, the ones that differ
        std::uint64_t first_difference = UINT64_MAX;
        // The end of the last held bytes the copy carried the same.
        std::uint64_t agreed_end = 0;
    };
    // Whether a copy with that tally is a newer version of the file rather than a damaged
    // copy: more bytes differ than one packet carries (184), and they are more than half of
    // the held bytes it carried. Damage the stream does not flag changes a few bytes of a
    // packet; a newer version differs in most of its bytes from the first change on.
    static bool is_new_version(const CopyTally& tally);
    // Puts a run of a copy's certain bytes (their offset is known) that belong at `offset`.
    // Each whole 4 KiB block is compared with the held one by its digest: an agreeing block
    // counts one more confirmation; a differing one is disputed, and written when its
    // version wins a majority of the copies that carried it. Bytes not held yet are written.
    // Answers false, and changes nothing, when the copy's tally (with this run) makes it a
    // newer version (is_new_version): the caller starts that version and puts the run again.
    Result<bool> put_certain(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                             CopyTally& tally);
    // Where `bytes`, known to begin within [lo, hi], fit among the held bytes (fit_offset).
    // Needs the file open for a copy.
    Result<OffsetFit> fit(std::span<const std::uint8_t> bytes, std::uint64_t lo, std::uint64_t hi);

    // Keeps the runs of a copy that no evidence placed yet, for later copies to place. A
    // copy that would take the file past kMaxUnplacedBytes of such bytes is forgotten.
    void keep_unplaced(UnplacedCopy copy);
    // The latest offset at which each run kept from earlier copies may begin.
    std::vector<std::uint64_t> unplaced_run_limits() const;
    // Places what the runs kept from earlier copies now fit; copies that contradict the
    // file are forgotten. Needs the file open for a copy.
    Result<void> place_unplaced();
    // Forgets every held byte but [0, end): a copy whose certain bytes disagree with the
    // held ones is a newer version of the file. A resumed file's newer version goes on in a
    // part file of its own, from a copy of [0, end); the file in the folder gets back the
    // zero bytes in its holes and is no longer resumed (its state is removed).
    Result<void> start_new_version(std::uint64_t end);

    // Gives up the bytes that the copy now open added at `offset` and after: they are no
    // longer held (the digests of their blocks are forgotten), and become holes again.
    void forget_copy_from(std::uint64_t offset);

    // Makes the part file the final form of an incomplete file: the declared size, zero
    // bytes wherever nothing is held, and committed to disk.
    Result<void> settle();
    // What a later run needs to go on with the file (its stamp is made when it is kept).
    // Hands over the runs kept for later copies.
    RepairState take_state();

  private:
    // The digest of held block `block`, read back when not known.
    Result<std::uint64_t> held_digest(std::uint64_t block);
    // How many of `bytes` (at `offset`, inside held bytes) differ from the held ones; the
    // first differing offset goes to `first`.
    Result<std::uint64_t> count_differing(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                          std::uint64_t& first);
    Result<void> write_held(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    std::string display_name_;
    std::filesystem::path final_path_;
    std::filesystem::path part_path_;
    std::uint64_t declared_size_ = 0;
    const PartFileOpener& opener_;
    ByteRanges held_;
    unsigned copies_ = 0;
    std::uint64_t added_ = 0;
    bool resumed_ = false;
    // A resumed file: the bytes it held when this run began, and the part file its newer
    // version would go to.
    ByteRanges resumed_held_;
    std::filesystem::path version_part_path_;
    std::vector<UnplacedCopy> unplaced_;
    std::unique_ptr<PartFile> file_;     // open during a copy
    ByteRanges copy_added_;              // the bytes the copy now open added
    std::vector<std::uint8_t> scratch_;  // held bytes read back for comparison, during a copy
    BlockVotes votes_;
    ByteRanges corrected_;
    bool completed_ = false;
    // Found whole in the folder; and the blocks this run's copies compared with it.
    bool found_whole_ = false;
    ByteRanges compared_;
};

}  // namespace halvex
