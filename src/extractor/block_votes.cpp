// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/block_votes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace halvex {

namespace {

// Tells differing copies of a file's blocks apart by digest and lets the majority decide which
// bytes stand. A block starts with one digest and a vote count; copies that differ turn it into a
// dispute, whose versions are counted until one has more than half of the votes. The winner's
// digest and count then go back into the per-block arrays, and the caller is told whether to write
// its bytes. Settled disputes stay in the map, since later copies can open them again, so the
// number of open ones is kept separately.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

// `r` must be from 1 to 63, as a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Copying allows any alignment. The word follows the machine's byte order, so digests compare only
// between machines that share it.
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

constexpr std::uint16_t kMaxVotes = std::numeric_limits<std::uint16_t>::max();

}  // namespace

// A full block takes 128 rounds of 32 bytes; 100 bytes take 3 rounds, no 8-byte word and 4 single
// bytes. Empty input reads nothing and gives a fixed value.
std::uint64_t block_digest(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t lane[4] = {kPrime1 + kPrime2, kPrime2, 0, kPrime3};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l) {
            lane[l] = rotl(lane[l] + load64(p + i + 8 * l) * kPrime2, 31) * kPrime1;
        }
    }
    std::uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
    h += n;
    for (; i + 8 <= n; i += 8) h = rotl(h ^ (load64(p + i) * kPrime2), 27) * kPrime1 + kPrime3;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
    return mix(h);
}

// The block count is rounded up: 10000 bytes make 3 blocks, the last one 1808 bytes long, and an
// empty file has none.
BlockVotes::BlockVotes(std::uint64_t file_size)
    : file_size_(file_size),
      digests_(static_cast<std::size_t>((file_size + kBlockSize - 1) / kBlockSize)),
      votes_(digests_.size()) {}

ByteRange BlockVotes::block_range(std::uint64_t block) const {
    const std::uint64_t begin = block * kBlockSize;
    return {begin, std::min(begin + kBlockSize, file_size_)};
}

void BlockVotes::set(std::uint64_t block, std::uint64_t digest, std::uint32_t votes) {
    digests_[block] = digest;
    // At least 1, because a count of 0 marks the digest as not known.
    votes_[block] = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(votes, 1, kMaxVotes));
}

void BlockVotes::vote(std::uint64_t block) {
    // Stops at 65535, since wrapping to 0 would make the digest unknown. The digest must be known
    // already: a vote on 0 would make a stale one count.
    if (votes_[block] < kMaxVotes) ++votes_[block];
}

void BlockVotes::forget_from(std::uint64_t offset) {
    // Offset 5000 gives block 1, so block 0, which ends at 4096, keeps its votes.
    const std::uint64_t first = offset / kBlockSize;  // the block holding `offset` is not whole
    for (std::uint64_t b = first; b < votes_.size(); ++b) votes_[b] = 0;
    for (auto it = disputes_.lower_bound(first); it != disputes_.end();) {
        if (it->second.open) --open_;
        it = disputes_.erase(it);
    }
}

// If A is held with one vote and a copy brings B, it is 1 of 2 each: the dispute opens and A
// stays. A second B makes 2 of 3, which closes it and returns kWrite. When `held_whole` is true,
// the block's digest must be set before the first call.
BlockVotes::Verdict BlockVotes::dispute(std::uint64_t block, std::uint64_t digest, bool held_whole,
                                        bool agrees_with_part) {
    Dispute& d = disputes_[block];
    if (d.versions.empty()) {
        if (held_whole) {
            d.versions.push_back(
                {digests_[block], std::max<std::uint32_t>(votes_[block], 1), false});
        } else {
            d.versions.push_back({0, 1, true});
        }
        d.held = 0;
    }
    std::size_t mine = d.versions.size();
    for (std::size_t i = 0; i < d.versions.size(); ++i) {
        if (!d.versions[i].part && d.versions[i].digest == digest) mine = i;
    }
    if (mine == d.versions.size() && agrees_with_part) {
        for (std::size_t i = 0; i < d.versions.size(); ++i) {
            if (d.versions[i].part) {
                // The held part becomes this full version and keeps its votes, because the copy
                // agrees with it.
                d.versions[i] = {digest, d.versions[i].votes, false};
                mine = i;
                break;
            }
        }
    }
    if (mine == d.versions.size()) {
        // Returns before any count changes, so a ninth version does not enter the total either.
        if (d.versions.size() >= kMaxBlockVersions) return Verdict::kHeld;
        d.versions.push_back({digest, 0, false});
    }
    if (d.versions[mine].votes < kMaxVotes) ++d.versions[mine].votes;

    std::uint64_t total = 0;
    for (const Version& v : d.versions) total += v.votes;
    const bool was_open = d.open;
    Verdict verdict = Verdict::kHeld;
    d.open = true;
    for (std::size_t i = 0; i < d.versions.size(); ++i) {
        const Version& v = d.versions[i];
        // An exact half does not win, so at most one version can pass. A part cannot win, as its
        // digest is not known.
        if (2 * std::uint64_t{v.votes} <= total || v.part) continue;
        // A version wins only by the vote just counted, or held already: it is in hand.
        d.open = false;
        // Even when the winner is the version held, it must be written if the file has only part
        // of the block.
        if (i != d.held || d.versions[d.held].part || !held_whole) verdict = Verdict::kWrite;
        d.held = i;
        set(block, v.digest, v.votes);
    }
    // Only a change of state moves the counter; a settled dispute opens again when a further vote
    // brings a tie.
    if (was_open != d.open) {
        if (d.open) {
            ++open_;
        } else {
            --open_;
        }
    }
    return verdict;
}

std::vector<ByteRange> BlockVotes::disputed_ranges() const {
    ByteRanges ranges;
    for (const auto& [block, d] : disputes_) {
        if (!d.open) continue;
        const ByteRange r = block_range(block);
        ranges.add(r.begin, r.end);
    }
    return ranges.ranges();
}

std::vector<BlockVotes::Disputed> BlockVotes::open_list() const {
    std::vector<Disputed> out;
    for (const auto& [block, d] : disputes_) {
        if (d.open) out.push_back({block, d.versions, static_cast<std::uint32_t>(d.held)});
    }
    return out;
}

void BlockVotes::restore(const std::vector<Disputed>& disputes) {
    for (const Disputed& kept : disputes) {
        if (kept.block >= votes_.size() || kept.versions.size() < 2 ||
            kept.versions.size() > kMaxBlockVersions || kept.held >= kept.versions.size() ||
            disputes_.contains(kept.block)) {
            continue;
        }
        // Created only after the checks, because an entry in the map is enough to make a block
        // count as disputed.
        Dispute& d = disputes_[kept.block];
        d.versions = kept.versions;
        d.held = kept.held;
        d.open = true;
        ++open_;
        if (!d.versions[d.held].part) set(kept.block, d.versions[d.held].digest, 1);
    }
}

std::uint32_t BlockVotes::confirmations(std::uint32_t empty_file) const {
    if (votes_.empty()) return empty_file;
    std::uint32_t least = kMaxVotes;
    // Votes of 3, 0 and 2 give 1: the weakest block decides for the whole file.
    for (const std::uint16_t v : votes_) least = std::min<std::uint32_t>(least, v == 0 ? 1 : v);
    return least;
}

}  // namespace halvex
