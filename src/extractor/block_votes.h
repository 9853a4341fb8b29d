// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "extractor/byte_ranges.h"

namespace halvex {

// Copies of a file are compared block by block.
inline constexpr std::uint64_t kBlockSize = 4096;
// The most versions of one block that are told apart; a further one is not counted.
inline constexpr std::size_t kMaxBlockVersions = 8;

// A 64-bit digest of a block's bytes: a multiply-rotate hash over 8-byte words, four lanes
// at a time (several GB/s), with a final mix. Not for security: it tells copies apart that
// the stream damaged by chance.
std::uint64_t block_digest(std::span<const std::uint8_t> bytes);

// What the copies of one file said about each of its 4 KiB blocks (the last one may be
// shorter): the digest of the bytes held, and how many copies carried exactly those bytes.
// Where copies disagree the block is disputed: each version is counted, and the one that
// more than half of the copies that carried the block brought decides. A version wins only
// when a copy brings it, so its bytes are in hand then; no block's bytes are kept here.
// Memory: 10 bytes per block, and for each disputed block at most kMaxBlockVersions
// versions of 16 bytes.
class BlockVotes {
  public:
    // One version of a disputed block: its digest, the copies that carried it, and whether
    // it is only the part of the block held (its digest is not known then).
    struct Version {
        std::uint64_t digest = 0;
        std::uint32_t votes = 0;
        bool part = false;
        bool operator==(const Version&) const = default;
    };
    // A block disputed with no majority: its versions and the one in the file. Kept beside
    // an incomplete file, so that a later recording can settle it.
    struct Disputed {
        std::uint64_t block = 0;
        std::vector<Version> versions;
        std::uint32_t held = 0;
        bool operator==(const Disputed&) const = default;
    };

    explicit BlockVotes(std::uint64_t file_size);

    std::uint64_t blocks() const { return votes_.size(); }
    std::uint64_t block_of(std::uint64_t offset) const { return offset / kBlockSize; }
    ByteRange block_range(std::uint64_t block) const;

    // Whether the digest of the held block is known (it is read back once otherwise).
    bool known(std::uint64_t block) const { return votes_[block] != 0; }
    std::uint64_t digest(std::uint64_t block) const { return digests_[block]; }
    // The block became whole, from one copy (or is read back): its digest, `votes` copies.
    void set(std::uint64_t block, std::uint64_t digest, std::uint32_t votes = 1);
    // One more copy carried the held block.
    void vote(std::uint64_t block);
    // Forgets the digest of a block no longer held whole.
    void forget(std::uint64_t block) { votes_[block] = 0; }
    // Forgets every block that does not end by `offset` (a newer version begins there).
    void forget_from(std::uint64_t offset);

    bool disputed(std::uint64_t block) const { return disputes_.contains(block); }

    // What a copy's version of a block did.
    enum class Verdict {
        kHeld,   // the version held is still the one (or none wins yet and it stays)
        kWrite,  // the copy's version wins now: the caller writes it as the block
    };
    // A copy carried block `block` whole, as `digest`, and it is disputed or differs from
    // the held version. `held_whole`: the held version is the whole block (else only part
    // of it is held, which counts as one version); `agrees_with_part`: the copy's bytes
    // agree with that held part.
    Verdict dispute(std::uint64_t block, std::uint64_t digest, bool held_whole,
                    bool agrees_with_part);

    // Blocks disputed with no majority yet.
    std::size_t open_disputes() const { return open_; }
    std::vector<ByteRange> disputed_ranges() const;
    // The open disputes, to keep; and taking them back (those that do not fit the file, or
    // have no version that could win, are left out).
    std::vector<Disputed> open_list() const;
    void restore(const std::vector<Disputed>& disputes);
    // The least number of copies that carried the same bytes of any block (a block whose
    // digest was never taken counts as received once); `empty_file` for a file of no block.
    std::uint32_t confirmations(std::uint32_t empty_file) const;

  private:
    struct Dispute {
        std::vector<Version> versions;
        std::size_t held = 0;  // the version in the file
        bool open = false;
    };

    std::uint64_t file_size_;
    std::vector<std::uint64_t> digests_;
    std::vector<std::uint16_t> votes_;  // 0: digest not known
    std::map<std::uint64_t, Dispute> disputes_;
    std::size_t open_ = 0;
};

}  // namespace halvex
