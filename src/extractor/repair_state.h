// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "extractor/block_votes.h"
#include "extractor/byte_ranges.h"
#include "extractor/unplaced_copy.h"
#include "platform/result.h"
#include "platform/working_file_names.h"

namespace halvex {

// The state of a file that a repair run left incomplete is kept beside it, named with
// kRepairStateSuffix: a plain file, so that it works on every file system a recording drive
// may have.

// What tells that a file is still the one a state was written for: its size, its time of
// last change and a checksum of some of its held bytes.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::uint32_t sample = 0;

    bool operator==(const FileStamp&) const = default;
};

// What a later run needs of an incomplete file: its declared size, the stamp of the file
// on disk, how many copies went into it, which of its bytes are held, the runs of copies
// that no evidence placed yet, and the blocks its copies dispute with no majority.
struct RepairState {
    std::uint64_t declared_size = 0;
    FileStamp stamp;
    std::uint32_t copies = 0;
    ByteRanges held;
    std::vector<UnplacedCopy> unplaced;
    std::vector<BlockVotes::Disputed> disputes = {};
};

// The state's file form. The held ranges and the disputed blocks always go in; the copies'
// runs go in while the whole stays within `limit` bytes, the last ones left out first.
std::vector<std::uint8_t> encode_repair_state(const RepairState& state, std::uint64_t limit);
// The state a file form holds; nothing when it is damaged or does not describe a file.
std::optional<RepairState> decode_repair_state(std::span<const std::uint8_t> bytes);

// Where the state of the file at `final_path` is kept.
std::filesystem::path repair_state_path(const std::filesystem::path& final_path);

// The stamp of the regular file at `path` that holds `held`.
Result<FileStamp> stamp_file(const std::filesystem::path& path, const ByteRanges& held);

// The state held in the file at `state_path` (a state file itself, not followed if it is a
// link), read within the size a state can have; nothing when it is missing or damaged.
std::optional<RepairState> read_repair_state(const std::filesystem::path& state_path);
// The state kept for the file at `final_path`, when there is one that describes a file of
// `declared_size` bytes and the file is unchanged since it was written.
std::optional<RepairState> load_repair_state(const std::filesystem::path& final_path,
                                             std::uint64_t declared_size);
// The same, whatever size the state describes.
std::optional<RepairState> load_repair_state(const std::filesystem::path& final_path);
// Stamps the file at `final_path` and keeps its state beside it, in no more bytes than the
// file misses (its holes and its disputed blocks). Leaves alone an entry of that name that is not a
// state (it is then not kept), and writes nothing when the state does not fit.
Result<void> save_repair_state(const std::filesystem::path& final_path, RepairState state);
// Removes the state kept beside the file at `final_path`, if there is one.
void remove_repair_state(const std::filesystem::path& final_path);

}  // namespace halvex
