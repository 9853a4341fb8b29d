// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "extractor/byte_ranges.h"
#include "platform/result.h"

namespace halvex {

// A transport packet carries at most 184 payload bytes: 188 less its 4-byte header
// (ISO/IEC 13818-1, 2.4.3.2). A lost packet may have carried anything from 0 bytes (an
// adaptation field or a PES header filled it) to this many.
inline constexpr std::uint64_t kMaxPayloadPerPacket = 184;

// Reads `out.size()` bytes that the file holds, from `offset`.
using HeldReader = std::function<Result<void>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Where a run of bytes whose offset is known only within bounds can go.
struct OffsetFit {
    enum class Kind {
        kUnique,        // exactly one offset fits: `first` (== `last`)
        kAmbiguous,     // several may fit, all within [first, last]
        kContradicted,  // none fits: the bounds or the bytes are not this file's
    };
    Kind kind = Kind::kContradicted;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    bool operator==(const OffsetFit&) const = default;
};

// The offsets in [lo, hi] at which `bytes` fit a file of `file_size` bytes of which `held`
// is held: every byte that lands on a held offset equals the byte held there (read through
// `read`). Bytes that land at or past `file_size` are not compared (a copy can run past the
// end of its file when the start of the next record was lost). An offset at which no held
// byte is overlapped fits, for want of evidence against it. Offsets past `file_size` never
// fit.
//
// The search goes up from `lo` to the first offset that fits and down from `hi` to the last
// one; when both are the same offset, it is the only one. `compare_budget` bounds the bytes
// compared for offsets that end up not fitting (repetitive data can make each of them
// expensive): when it runs out, the answer is kAmbiguous over the offsets not yet ruled
// out, which is never wrong, only less useful. Fails when reading fails.
Result<OffsetFit> fit_offset(std::span<const std::uint8_t> bytes, std::uint64_t lo,
                             std::uint64_t hi, std::uint64_t file_size, const ByteRanges& held,
                             const HeldReader& read, std::uint64_t compare_budget);

}  // namespace halvex
