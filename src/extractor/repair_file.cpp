// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/repair_file.h"

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

constexpr std::size_t kCompareBlock = 1024 * 1024;

}  // namespace

RepairFile::RepairFile(std::string display_name, std::filesystem::path final_path,
                       std::filesystem::path part_path, std::uint64_t declared_size,
                       const PartFileOpener& opener)
    : display_name_(std::move(display_name)),
      final_path_(std::move(final_path)),
      part_path_(std::move(part_path)),
      declared_size_(declared_size),
      opener_(opener) {}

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
      unplaced_(std::move(state.unplaced)) {}

Result<void> RepairFile::open_copy() {
    Result<std::unique_ptr<PartFile>> file =
        opener_(part_path_, copies_ == 0 ? PartOpen::kCreate : PartOpen::kReopen);
    if (!file) return file.cause();
    file_ = std::move(*file);
    ++copies_;
    return {};
}

Result<void> RepairFile::close_copy() {
    const std::unique_ptr<PartFile> file = std::move(file_);
    return file->close();
}

void RepairFile::commit() {
    if (Result<std::unique_ptr<PartFile>> file = opener_(part_path_, PartOpen::kReopen)) {
        (void)(*file)->sync();
        (void)(*file)->close();
    }
}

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

Result<void> RepairFile::start_new_version(std::uint64_t end) {
    if (in_place()) {
        Result<std::unique_ptr<PartFile>> created = opener_(version_part_path_, PartOpen::kCreate);
        if (!created) return created.cause();
        std::unique_ptr<PartFile> older = std::exchange(file_, std::move(*created));
        if (scratch_.empty()) scratch_.resize(kCompareBlock);
        for (std::uint64_t at = 0; at < end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kCompareBlock));
            Result<std::size_t> got = older->read_at(at, {scratch_.data(), n});
            if (!got) return got.cause();
            if (*got != n) return Error{"the file is shorter than the bytes it holds"};
            if (Result<void> w = file_->write_at(at, {scratch_.data(), n}); !w) return w;
            at += n;
        }
        // The older version gets back its holes, and is no longer one to resume.
        for (const ByteRange& range : held_.ranges()) {
            for (const ByteRange& hole : resumed_held_.missing_within(range.begin, range.end)) {
                if (Result<void> z = older->zero(hole.begin, hole.size()); !z) return z;
            }
        }
        if (Result<void> closed = older->close(); !closed) return closed;
        remove_repair_state(final_path_);
        part_path_ = version_part_path_;
        resumed_held_.clear();
    }
    held_.clear();
    held_.add(0, end);
    added_ = end;
    // Runs kept from copies of the older version are not this version's.
    unplaced_.clear();
    return {};
}

Result<OffsetFit> RepairFile::fit(std::span<const std::uint8_t> bytes, std::uint64_t lo,
                                  std::uint64_t hi) {
    const HeldReader read = [this](std::uint64_t offset,
                                   std::span<std::uint8_t> out) -> Result<void> {
        Result<std::size_t> got = file_->read_at(offset, out);
        if (!got) return got.cause();
        if (*got != out.size()) return Error{"the part file is shorter than the bytes it holds"};
        return {};
    };
    // Repetitive data can make every wrong offset expensive to rule out.
    const std::uint64_t budget = 8 * bytes.size() + 1024 * 1024;
    return fit_offset(bytes, lo, hi, declared_size_, held_, read, budget);
}

void RepairFile::keep_unplaced(UnplacedCopy copy) {
    if (copy.all_placed()) return;
    std::uint64_t kept = copy.unplaced_bytes();
    for (const UnplacedCopy& earlier : unplaced_) kept += earlier.unplaced_bytes();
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
    return {declared_size_, {}, copies_, held_, std::move(unplaced_)};
}

}  // namespace halvex
