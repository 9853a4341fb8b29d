// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/unplaced_copy.h"

#include <algorithm>

#include "extractor/offset_fit.h"
#include "extractor/repair_file.h"

namespace halvex {

namespace {

// Agreement at the one fitting offset must cover at least this many held bytes: a run is
// placed by the bytes it shares with the file, not only by the disagreement of the other
// offsets or by the bounds.
constexpr std::uint64_t kMinAgreement = 16;

// Puts `bytes` that belong at `offset`, leaving out those past the end of the file (the
// start of the next record, when its marker was lost).
Result<bool> put_within(RepairFile& file, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = file.declared_size();
    if (offset >= size) return true;
    const std::uint64_t inside = std::min<std::uint64_t>(bytes.size(), size - offset);
    return file.put(offset, bytes.first(static_cast<std::size_t>(inside)));
}

}  // namespace

UnplacedCopy::UnplacedCopy(std::uint64_t anchor, std::uint64_t file_size)
    : chain_(anchor, file_size), file_size_(file_size) {}

std::optional<UnplacedCopy> UnplacedCopy::restore(OffsetChain chain, std::vector<Run> runs,
                                                  std::uint64_t file_size) {
    if (chain.size() != runs.size()) return std::nullopt;
    UnplacedCopy copy(0, file_size);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].placed ? !runs[i].bytes.empty() : runs[i].bytes.size() != chain.run_size(i)) {
            return std::nullopt;
        }
        if (!runs[i].placed) copy.unplaced_bytes_ += runs[i].bytes.size();
    }
    copy.chain_ = std::move(chain);
    copy.runs_ = std::move(runs);
    return copy;
}

bool UnplacedCopy::begin_run(std::uint64_t min_gap, std::uint64_t max_gap) {
    runs_.emplace_back();
    return chain_.add_run(min_gap, max_gap, 0);
}

Result<bool> UnplacedCopy::add(RepairFile& file, std::span<const std::uint8_t> bytes) {
    const std::size_t last = runs_.size() - 1;
    Run& run = runs_[last];
    const std::uint64_t before = chain_.run_size(last);
    chain_.extend_last_run(bytes.size());
    if (run.placed) return put_within(file, chain_.bounds(last).lo + before, bytes);
    run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.end());
    unplaced_bytes_ += bytes.size();
    return try_place(file, last);
}

Result<bool> UnplacedCopy::place_what_fits(RepairFile& file) {
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (runs_[i].placed) continue;
            const OffsetChain::Bounds was = chain_.bounds(i);
            const std::uint64_t held = file.held().total();
            const Result<bool> fits = try_place(file, i);
            if (!fits || !*fits) return fits;
            // A run placed or narrowed may fix its neighbours, and bytes written may place
            // others.
            if (runs_[i].placed || chain_.bounds(i) != was || file.held().total() != held) {
                again = true;
            }
        }
    }
    return true;
}

Result<bool> UnplacedCopy::try_place(RepairFile& file, std::size_t index) {
    const OffsetChain::Bounds bounds = chain_.bounds(index);
    const std::vector<std::uint8_t>& bytes = runs_[index].bytes;
    const Result<OffsetFit> fit = file.fit(bytes, bounds.lo, bounds.hi);
    if (!fit) return fit.cause();
    switch (fit->kind) {
        case OffsetFit::Kind::kContradicted:
            return false;
        case OffsetFit::Kind::kAmbiguous:
            if (!chain_.narrow(index, fit->first, fit->last)) return false;
            return put_common_part(file, bytes, fit->first, fit->last);
        case OffsetFit::Kind::kUnique:
            break;
    }
    const std::uint64_t end = std::min(file_size_, fit->first + bytes.size());
    if (file.held().overlap(fit->first, end) < kMinAgreement) {
        return chain_.narrow(index, fit->first, fit->last);
    }
    if (!chain_.narrow(index, fit->first, fit->first)) return false;
    return place(file, index, fit->first);
}

// A run of one repeated byte (zeros, most often) fits many offsets, but wherever in
// [first, last] it begins, it covers [last, first + size) with that byte. That part is
// written when held bytes inside it agree, so that constant stretches of a file are
// rebuilt too; the run stays unplaced.
Result<bool> UnplacedCopy::put_common_part(RepairFile& file, std::span<const std::uint8_t> bytes,
                                           std::uint64_t first, std::uint64_t last) {
    if (bytes.empty() || last >= first + bytes.size() || last >= file_size_) return true;
    if (std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != bytes[0]; }) !=
        bytes.end()) {
        return true;
    }
    const std::uint64_t end = std::min(file_size_, first + bytes.size());
    if (file.held().overlap(last, end) < kMinAgreement || file.held().covers(last, end)) {
        return true;
    }
    return put_within(file, last, bytes.first(static_cast<std::size_t>(end - last)));
}

Result<bool> UnplacedCopy::place(RepairFile& file, std::size_t index, std::uint64_t offset) {
    Run& run = runs_[index];
    const Result<bool> agreed = put_within(file, offset, run.bytes);
    unplaced_bytes_ -= run.bytes.size();
    run.placed = true;
    run.bytes = {};
    return agreed;
}

}  // namespace halvex
