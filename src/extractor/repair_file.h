#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/offset_fit.h"
#include "extractor/part_file.h"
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
class RepairFile {
  public:
    // `opener` outlives the file (it is the store's).
    RepairFile(std::string display_name, std::filesystem::path final_path,
               std::filesystem::path part_path, std::uint64_t declared_size,
               const PartFileOpener& opener);

    const std::string& display_name() const { return display_name_; }
    const std::filesystem::path& final_path() const { return final_path_; }
    const std::filesystem::path& part_path() const { return part_path_; }
    std::uint64_t declared_size() const { return declared_size_; }
    const ByteRanges& held() const { return held_; }
    unsigned copies() const { return copies_; }
    bool whole() const { return held_.covers(0, declared_size_); }
    std::vector<ByteRange> missing() const { return held_.missing_within(0, declared_size_); }
    std::uint64_t missing_total() const {
        return declared_size_ - held_.overlap(0, declared_size_);
    }

    // Opens the part file for one more copy: the first copy creates (or empties) it, later
    // ones reopen it.
    Result<void> open_copy();
    Result<void> close_copy();
    // Commits the part file to disk (fsync), best-effort as for every finished file.
    void commit();

    // Puts a run of bytes that belong at `offset`. Where the file already holds bytes they
    // are compared, and nothing at all is written when any differ (the answer is then
    // false). Otherwise the bytes not held yet are written and added to `into`: the held
    // ranges when `into` is null, or a caller's list of bytes still to be confirmed.
    Result<bool> put(std::uint64_t offset, std::span<const std::uint8_t> bytes, ByteRanges* into);
    // Confirms bytes put earlier into a caller's list.
    void hold(const ByteRanges& ranges) { held_.add(ranges); }
    // Where `bytes`, known to begin within [lo, hi], fit among the held bytes (fit_offset).
    // Needs the file open for a copy.
    Result<OffsetFit> fit(std::span<const std::uint8_t> bytes, std::uint64_t lo, std::uint64_t hi);

    // Keeps the runs of a copy that no evidence placed yet, for later copies to place. A
    // copy that would take the file past kMaxUnplacedBytes of such bytes is forgotten.
    void keep_unplaced(UnplacedCopy copy);
    // Places what the runs kept from earlier copies now fit; copies that contradict the
    // file are forgotten. Needs the file open for a copy.
    Result<void> place_unplaced();
    // Forgets every held byte but [0, end): a copy whose certain bytes disagree with the
    // held ones is a newer version of the file.
    void hold_only_prefix(std::uint64_t end);

    // Makes the part file the final form of an incomplete file: the declared size, zero
    // bytes wherever nothing is held (whatever unconfirmed bytes were written there), and
    // committed to disk.
    Result<void> settle();

  private:
    std::string display_name_;
    std::filesystem::path final_path_;
    std::filesystem::path part_path_;
    std::uint64_t declared_size_ = 0;
    const PartFileOpener& opener_;
    ByteRanges held_;
    unsigned copies_ = 0;
    std::vector<UnplacedCopy> unplaced_;
    std::unique_ptr<PartFile> file_;     // open during a copy
    std::vector<std::uint8_t> scratch_;  // held bytes read back for comparison
};

}  // namespace halvex
