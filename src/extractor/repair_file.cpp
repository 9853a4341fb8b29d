// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/repair_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvex {

namespace {

// Rebuilds one file from several copies, writing bytes at their offsets and tracking in held_
// which ranges the file has. Between open_copy and close_copy, runs with a known offset go through
// put_certain, which plans a step for each block, then acts and leaves disagreements to votes_.
// When it answers false, the caller starts a new version and puts the run again. Runs without a
// known offset wait in unplaced_ until place_unplaced can fit them. settle reopens the file itself
// and gives it its final size.
constexpr std::size_t kCompareBlock = 1024 * 1024;

// Reads bytes the file holds, all of them.
Result<void> read_held(PartFile& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    Result<std::size_t> got = file.read_at(offset, out);
    if (!got) return got.cause();
    if (*got != out.size()) return Error{"the file is shorter than the bytes it holds"};
    return {};
}

}  // namespace

RepairFile::RepairFile(std::string display_name, std::filesystem::path final_path,
                       std::filesystem::path part_path, std::uint64_t declared_size,
                       const PartFileOpener& opener)
    : display_name_(std::move(display_name)),
      final_path_(std::move(final_path)),
      part_path_(std::move(part_path)),
      declared_size_(declared_size),
      opener_(opener),
      votes_(declared_size) {}

// The resumed file is its own part file, so part_path_ takes the final path and the other path
// waits in version_part_path_. copies_ starts at 1 or more so that open_copy reopens the file; at
// 0 it would create it and lose the held bytes. held_ is initialised before resumed_held_, so the
// ranges are copied before they are moved out.
RepairFile::RepairFile(std::string display_name, std::filesystem::path final_path,
                       std::filesystem::path part_path, RepairState state,
                       const PartFileOpener& opener)
    : display_name_(std::move(display_name)),
      final_path_(final_path),
      part_path_(std::move(final_path)),
      declared_size_(state.declared_size),
      opener_(opener),
      held_(state.held),
      copies_(std::max<std::uint32_t>(state.copies, 1)),
      resumed_(true),
      resumed_held_(std::move(state.held)),
      version_part_path_(std::move(part_path)),
      unplaced_(std::move(state.unplaced)),
      votes_(state.declared_size) {
    votes_.restore(state.disputes);
}

std::unique_ptr<RepairFile> RepairFile::completed_earlier(std::string display_name,
                                                          std::filesystem::path final_path,
                                                          std::filesystem::path part_path,
                                                          std::uint64_t declared_size,
                                                          const PartFileOpener& opener) {
    auto file = std::make_unique<RepairFile>(std::move(display_name), std::move(final_path),
                                             std::move(part_path), declared_size, opener);
    file->held_.add(0, declared_size);
    file->found_whole_ = true;
    // Must not stay 0: open_copy would then create the file anew and empty the finished one.
    file->copies_ = 1;
    file->mark_completed();
    return file;
}

// Only paths and bookkeeping change here. Once part_path_ is final_path_, a newer version is sent
// to version_part_path_; a file already in place keeps the version path it has. With resumed_held_
// equal to held_, start_new_version finds no holes to zero in the completed file.
void RepairFile::mark_completed() {
    completed_ = true;
    if (!in_place()) {
        version_part_path_ = part_path_;
        part_path_ = final_path_;
    }
    resumed_held_ = held_;
}

std::vector<ByteRange> RepairFile::take_corrected() {
    std::vector<ByteRange> out = corrected_.ranges();
    corrected_.clear();
    return out;
}

// copies_ rises only after the opener succeeds, so a failed first attempt is tried again with
// kCreate. copy_added_ starts empty for each copy, which limits forget_copy_from to what the open
// copy added.
Result<void> RepairFile::open_copy() {
    Result<std::unique_ptr<PartFile>> file =
        opener_(part_path_, copies_ == 0 ? PartOpen::kCreate : PartOpen::kReopen);
    if (!file) return file.cause();
    file_ = std::move(*file);
    ++copies_;
    copy_added_.clear();
    return {};
}

Result<void> RepairFile::close_copy() {
    const std::unique_ptr<PartFile> file = std::move(file_);
    // Many files are rebuilt at once: none keeps a read-back buffer between its copies.
    scratch_ = {};
    return file->close();
}

void RepairFile::commit() {
    if (Result<std::unique_ptr<PartFile>> file = opener_(part_path_, PartOpen::kReopen)) {
        (void)(*file)->sync();
        (void)(*file)->close();
    }
}

// Works in two passes: all held parts are compared before the first write, so a difference leaves
// the file untouched. With [120, 130) held, 50 bytes for offset 100 have 10 compared, and then
// [100, 120) and [130, 150) are written. These bytes are not entered in copy_added_, which
// forget_copy_from works from.
Result<bool> RepairFile::put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = offset + bytes.size();
    for (const ByteRange& held : held_.held_within(offset, end)) {
        if (scratch_.empty()) scratch_.resize(kCompareBlock);
        for (std::uint64_t at = held.begin; at < held.end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(held.end - at, kCompareBlock));
            Result<std::size_t> got = file_->read_at(at, {scratch_.data(), n});
            if (!got) return got.cause();
            if (*got != n || std::memcmp(scratch_.data(), bytes.data() + (at - offset), n) != 0) {
                return false;
            }
            at += n;
        }
    }
    for (const ByteRange& gap : held_.missing_within(offset, end)) {
        if (Result<void> w =
                file_->write_at(gap.begin, bytes.subspan(gap.begin - offset, gap.size()));
            !w) {
            return w.cause();
        }
        held_.add(gap.begin, gap.end);
        added_ += gap.size();
    }
    return true;
}

// Both limits must be passed. With 184 bytes a packet, 200 differing of 300 compared is a new
// version (400 > 300); 200 of 400 is not, as exactly half is not enough, and 184 of 184 is not, as
// one packet can account for it.
bool RepairFile::is_new_version(const CopyTally& tally) {
    return tally.differing > kMaxPayloadPerPacket && 2 * tally.differing > tally.compared;
}

// The block must be held whole, or bytes that never arrived would enter the digest. The result is
// kept in votes_, so later copies are compared without reading the block again.
Result<std::uint64_t> RepairFile::held_digest(std::uint64_t block) {
    if (votes_.known(block)) return votes_.digest(block);
    const ByteRange r = votes_.block_range(block);
    std::uint8_t bytes[kBlockSize];
    if (Result<void> got = read_held(*file_, r.begin, {bytes, static_cast<std::size_t>(r.size())});
        !got) {
        return got.cause();
    }
    const std::uint64_t digest = block_digest({bytes, static_cast<std::size_t>(r.size())});
    votes_.set(block, digest);
    return digest;
}

Result<std::uint64_t> RepairFile::count_differing(std::uint64_t offset,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::uint64_t& first) {
    std::uint8_t held[kBlockSize];
    std::uint64_t differing = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, kBlockSize);
        if (Result<void> got = read_held(*file_, offset + at, {held, n}); !got) return got.cause();
        for (std::size_t i = 0; i < n; ++i) {
            if (held[i] != bytes[at + i]) {
                if (differing == 0) first = std::min(first, offset + at + i);
                ++differing;
            }
        }
        at += n;
    }
    return differing;
}

Result<void> RepairFile::write_held(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (Result<void> w = file_->write_at(offset, bytes); !w) return w;
    // Taken before held_ grows, or the whole run would look held already. Writing [0, 4096) over
    // held [0, 1000) adds 3096 to added_ and enters [1000, 4096) in copy_added_; the overwritten
    // part is not new and cannot be given up.
    const std::uint64_t before = held_.overlap(offset, offset + bytes.size());
    for (const ByteRange& gap : held_.missing_within(offset, offset + bytes.size())) {
        copy_added_.add(gap.begin, gap.end);
    }
    held_.add(offset, offset + bytes.size());
    added_ += bytes.size() - before;
    return {};
}

// Runs in two passes. The first compares each touched block with the held bytes and records a step
// for it; the tally is then judged, and only after that does the second pass vote, write and
// correct. An answer of false therefore leaves held_, the file and the caller's tally as they
// were.
Result<bool> RepairFile::put_certain(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                     CopyTally& tally) {
    const std::uint64_t end = std::min<std::uint64_t>(offset + bytes.size(), declared_size_);
    if (end <= offset) return true;
    // What the copy does to each block it touches, found before anything changes.
    enum class Step { kFill, kVote, kDispute, kNone };
    struct Plan {
        std::uint64_t block;
        Step step;
        std::uint64_t digest;  // of the copy's block, when it carries the whole block
        bool held_whole;
        bool agrees;
        // The copy's version of a whole held block it carries only part of: the held bytes
        // with its part in their place (an index into `versions`).
        std::size_t version = SIZE_MAX;
    };
    std::vector<Plan> plans;
    std::vector<std::vector<std::uint8_t>> versions;
    CopyTally run = tally;
    // A run of 6000 bytes at 3000 in a larger file touches 4 KiB blocks 0 to 2 as [3000, 4096),
    // [4096, 8192) and [8192, 9000). Only block 1 is carried whole and can be compared by digest.
    for (std::uint64_t b = votes_.block_of(offset); b <= votes_.block_of(end - 1); ++b) {
        const ByteRange r = votes_.block_range(b);
        const std::uint64_t s = std::max(r.begin, offset);
        const std::uint64_t e = std::min(r.end, end);
        const std::span<const std::uint8_t> mine = bytes.subspan(s - offset, e - s);
        const bool carries_whole = s == r.begin && e == r.end;
        const bool held_whole = held_.covers(r.begin, r.end);
        const std::uint64_t digest = carries_whole ? block_digest(mine) : 0;
        Plan plan{b, Step::kNone, digest, held_whole, true};
        if (held_whole && carries_whole) {
            Result<std::uint64_t> held = held_digest(b);
            if (!held) return held.cause();
            run.compared += r.size();
            if (*held == digest) {
                run.agreed_end = std::max(run.agreed_end, r.end);
                plan.step = votes_.disputed(b) ? Step::kDispute : Step::kVote;
            } else {
                std::uint64_t first = run.first_difference;
                Result<std::uint64_t> n = count_differing(r.begin, mine, first);
                if (!n) return n.cause();
                run.differing += *n;
                run.first_difference = first;
                plan.step = Step::kDispute;
                plan.agrees = false;
            }
        } else {
            // The block is held in part or carried in part, so digests cannot decide and only the
            // overlap is compared, byte by byte. With no overlap nothing differs, and the block is
            // filled unless it is disputed.
            std::uint64_t differing = 0;
            for (const ByteRange& h : held_.held_within(s, e)) {
                std::uint64_t first = run.first_difference;
                Result<std::uint64_t> n =
                    count_differing(h.begin, bytes.subspan(h.begin - offset, h.size()), first);
                if (!n) return n.cause();
                run.compared += h.size();
                if (*n == 0) run.agreed_end = std::max(run.agreed_end, h.end);
                differing += *n;
                run.first_difference = first;
            }
            run.differing += differing;
            plan.agrees = differing == 0;
            if (carries_whole && (votes_.disputed(b) || !plan.agrees)) {
                plan.step = Step::kDispute;
            } else if (plan.agrees && !votes_.disputed(b)) {
                plan.step = Step::kFill;
            } else if (held_whole && !plan.agrees) {
                // A part of a whole held block that differs from it disputes the block as
                // the held bytes with that part in their place: a block received whole once
                // is not taken as right while a copy that carried some of it says otherwise.
                std::vector<std::uint8_t> version(static_cast<std::size_t>(r.size()));
                if (Result<void> got = read_held(*file_, r.begin, version); !got) {
                    return got.cause();
                }
                // For a copy's part [5000, 6000) of the block at 4096, the 1000 bytes go in at
                // 904.
                std::copy(mine.begin(), mine.end(), version.begin() + (s - r.begin));
                plan.digest = block_digest(version);
                plan.step = Step::kDispute;
                plan.version = versions.size();
                versions.push_back(std::move(version));
            }
            // A part of a block that differs from a held part, or falls in a disputed block,
            // is no evidence either way: it is left out.
        }
        plans.push_back(plan);
    }
    if (is_new_version(run)) return false;
    tally = run;

    // Bytes to fill are written in one piece while they follow each other, not a block at a
    // time.
    ByteRange fill;
    const auto write_fill = [&]() -> Result<void> {
        if (fill.size() == 0) return {};
        const ByteRange piece = std::exchange(fill, ByteRange{});
        return write_held(piece.begin, bytes.subspan(piece.begin - offset, piece.size()));
    };
    // Two free blocks [0, 4096) and [4096, 8192) grow into one write; a gap starting at 12288
    // would first send that piece out and then become the pending one.
    const auto add_fill = [&](ByteRange gap) -> Result<void> {
        if (fill.size() > 0 && fill.end == gap.begin) {
            fill.end = gap.end;
            return {};
        }
        Result<void> w = write_fill();
        fill = gap;
        return w;
    };
    for (const Plan& plan : plans) {
        const ByteRange r = votes_.block_range(plan.block);
        const std::uint64_t s = std::max(r.begin, offset);
        const std::uint64_t e = std::min(r.end, end);
        const std::span<const std::uint8_t> mine = bytes.subspan(s - offset, e - s);
        switch (plan.step) {
            case Step::kNone:
                break;
            case Step::kVote:
                votes_.vote(plan.block);
                compared_.add(r.begin, r.end);
                break;
            case Step::kFill:
                if (!held_.intersects(s, e)) {  // the common case: nothing held there yet
                    if (Result<void> w = add_fill({s, e}); !w) return w.cause();
                } else {
                    // The held parts agreed with the copy, so the gaps alone are written, and the
                    // digest of a copy that carried the whole block describes it once they are.
                    for (const ByteRange& gap : held_.missing_within(s, e)) {
                        if (Result<void> w = add_fill(gap); !w) return w.cause();
                    }
                }
                // The digest of a block one copy carried whole is at hand; any other is read
                // back when a copy is compared with it.
                if (s == r.begin && e == r.end) votes_.set(plan.block, plan.digest);
                break;
            case Step::kDispute:
                if (plan.held_whole) compared_.add(r.begin, r.end);
                if (votes_.dispute(plan.block, plan.digest, plan.held_whole, plan.agrees) ==
                    BlockVotes::Verdict::kWrite) {
                    if (Result<void> w = write_fill(); !w) return w.cause();
                    const std::span<const std::uint8_t> block =
                        plan.version == SIZE_MAX ? mine : std::span(versions[plan.version]);
                    if (Result<void> w = write_held(r.begin, block); !w) return w.cause();
                    // A block that was held only in part is completed here, not corrected, so
                    // take_corrected does not report it.
                    if (plan.held_whole) corrected_.add(r.begin, r.end);
                }
                break;
        }
    }
    if (Result<void> w = write_fill(); !w) return w.cause();
    return true;
}

// Keeps what is held of [0, end) as the start of the newer version and forgets the rest. For a
// file in the folder, the start is copied to version_part_path_ and later writes go there; one
// already in a part file goes on where it is. Needs the file open for a copy.
Result<void> RepairFile::start_new_version(std::uint64_t end) {
    if (in_place()) {
        Result<std::unique_ptr<PartFile>> created = opener_(version_part_path_, PartOpen::kCreate);
        if (!created) return created.cause();
        std::unique_ptr<PartFile> older = std::exchange(file_, std::move(*created));
        if (scratch_.empty()) scratch_.resize(kCompareBlock);
        for (std::uint64_t at = 0; at < end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kCompareBlock));
            if (Result<void> got = read_held(*older, at, {scratch_.data(), n}); !got) return got;
            if (Result<void> w = file_->write_at(at, {scratch_.data(), n}); !w) return w;
            at += n;
        }
        // The older version gets back its holes, and is no longer one to resume.
        for (const ByteRange& range : held_.ranges()) {
            // Zeroes what this run added to the older file, and only after the copy above, since
            // some of it may belong to the new version. If [0, 1000) was resumed, this run added
            // [1000, 5000) and end is 3000, the new file takes [0, 3000) and the older one is
            // zeroed over [1000, 5000).
            for (const ByteRange& hole : resumed_held_.missing_within(range.begin, range.end)) {
                if (Result<void> z = older->zero(hole.begin, hole.size()); !z) return z;
            }
        }
        if (Result<void> closed = older->close(); !closed) return closed;
        remove_repair_state(final_path_);
        part_path_ = version_part_path_;
        resumed_held_.clear();
    }
    // Only what the file held before `end` stays: a block the copy carried in part, or a
    // disputed one, need not be held whole.
    held_.remove(end, UINT64_MAX);
    added_ = held_.total();
    votes_.forget_from(end);
    completed_ = false;
    found_whole_ = false;
    compared_.clear();
    // Runs kept from copies of the older version are not this version's.
    unplaced_.clear();
    return {};
}

Result<OffsetFit> RepairFile::fit(std::span<const std::uint8_t> bytes, std::uint64_t lo,
                                  std::uint64_t hi) {
    const HeldReader read = [this](std::uint64_t offset, std::span<std::uint8_t> out) {
        return read_held(*file_, offset, out);
    };
    // Repetitive data can make every wrong offset expensive to rule out.
    const std::uint64_t budget = 8 * bytes.size() + 1024 * 1024;
    return fit_offset(bytes, lo, hi, declared_size_, held_, read, budget);
}

void RepairFile::keep_unplaced(UnplacedCopy copy) {
    if (copy.all_placed()) return;
    std::uint64_t kept = copy.unplaced_bytes();
    for (const UnplacedCopy& earlier : unplaced_) kept += earlier.unplaced_bytes();
    // Earlier copies keep their place and the new one is dropped. With 60 MiB kept, a copy with 4
    // MiB unplaced still fits the 64 MiB limit and one with 5 MiB does not.
    if (kept > kMaxUnplacedBytes) return;
    unplaced_.push_back(std::move(copy));
}

std::vector<std::uint64_t> RepairFile::unplaced_run_limits() const {
    std::vector<std::uint64_t> limits;
    for (const UnplacedCopy& copy : unplaced_) {
        for (std::size_t i = 0; i < copy.runs().size(); ++i) {
            if (!copy.runs()[i].placed) limits.push_back(copy.chain().bounds(i).hi);
        }
    }
    return limits;
}

// Goes over the kept copies until a whole pass leaves the held total unchanged, since bytes placed
// from one copy can settle the offset of a run from another, even one tried earlier in the pass.
Result<void> RepairFile::place_unplaced() {
    for (bool again = true; again && !unplaced_.empty();) {
        again = false;
        for (auto it = unplaced_.begin(); it != unplaced_.end();) {
            const std::uint64_t held = held_.total();
            const Result<bool> placed = it->place_what_fits(*this);
            if (!placed) return placed.cause();
            if (held_.total() != held) again = true;  // more held bytes for the others
            if (!*placed || it->all_placed()) {
                it = unplaced_.erase(it);
                continue;
            }
            ++it;
        }
    }
    return {};
}

// If the copy added [1000, 9000) and offset is 6000, [6000, 9000) stops being held and blocks 1
// and 2 lose their digests, block 1 because part of it is gone. copy_added_ is cleared in full, so
// the bytes kept below the offset cannot be given up by a later call.
void RepairFile::forget_copy_from(std::uint64_t offset) {
    const std::vector<ByteRange> given_up = copy_added_.held_within(offset, declared_size_);
    copy_added_.clear();
    for (const ByteRange& r : given_up) {
        held_.remove(r.begin, r.end);
        added_ -= std::min(added_, r.size());
        for (std::uint64_t b = votes_.block_of(r.begin); b <= votes_.block_of(r.end - 1); ++b) {
            votes_.forget(b);
        }
    }
    // The bytes stay in the part file until it is settled, which zeroes its holes.
}

// Opens the part file itself, so it does not rely on an open copy. With 10000 declared, 7000
// written and [0, 3000) and [5000, 7000) held, it zeroes [3000, 5000) and lets the resize supply
// the last 3000 bytes. Holes inside the written part need explicit zeros because given-up bytes
// may still lie there.
Result<void> RepairFile::settle() {
    Result<std::unique_ptr<PartFile>> opened = opener_(part_path_, PartOpen::kReopen);
    if (!opened) return opened.cause();
    PartFile& file = **opened;
    Result<std::uint64_t> written = file.size();
    if (!written) return written.cause();
    // Holes are zero bytes, as those past the end of what was written are when the file is
    // extended.
    const std::uint64_t inside = std::min(*written, declared_size_);
    for (const ByteRange& hole : held_.missing_within(0, inside)) {
        if (Result<void> z = file.zero(hole.begin, hole.size()); !z) return z;
    }
    if (Result<void> r = file.resize(declared_size_); !r) return r;
    (void)file.sync();  // committing to disk is best-effort
    return file.close();
}

RepairState RepairFile::take_state() {
    return {declared_size_, {}, copies_, held_, std::move(unplaced_), votes_.open_list()};
}

}  // namespace halvex
