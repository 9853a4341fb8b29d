#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/end_state.h"
#include "extractor/session_counters.h"

namespace halvex {

// One file of the "finished" event's list: its display name, its size in the output
// folder and whether it is incomplete. A file rebuilt in repair mode that stayed incomplete
// has its declared size, with zero bytes in the ranges that no copy delivered.
struct ExtractedFile {
    std::string name;
    std::uint64_t size = 0;
    bool truncated = false;
    std::vector<ByteRange> missing = {};

    bool operator==(const ExtractedFile&) const = default;
};

class JsonWriter;

// Writes the counters as members of the object being written, in order.
void write_counter_members(JsonWriter& w, const SessionCounters& c);
// Writes "missing_ranges": [[begin, end], ...] into the object being written, unless
// `ranges` is empty.
void write_missing_ranges(JsonWriter& w, const std::vector<ByteRange>& ranges);

// The fourteen variants of ExtractionEvent. Field names and order are those of the
// serialised form; the tag of each is its `type`.
namespace event {

struct Started {
    static constexpr std::string_view type = "started";
    std::uint64_t total_bytes = 0;
    std::uint32_t source_count = 0;
    std::uint16_t pid = 0;
};
struct SourceOpened {
    static constexpr std::string_view type = "sourceOpened";
    std::string path;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::uint64_t size = 0;
};
struct FileStarted {
    static constexpr std::string_view type = "fileStarted";
    std::string name;
    std::uint64_t expected_size = 0;
};
struct FileCompleted {
    static constexpr std::string_view type = "fileCompleted";
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t expected_size = 0;
    bool truncated = false;
};
// A file completed in repair mode from more than one copy.
struct FileRepaired {
    static constexpr std::string_view type = "fileRepaired";
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t copies = 0;
};
struct HeaderRejected {
    static constexpr std::string_view type = "headerRejected";
    std::uint64_t name_len = 0;
    std::uint64_t payload_size = 0;
    std::string reason;
};
struct SkippedRepeat {
    static constexpr std::string_view type = "skippedRepeat";
    std::string name;
    std::uint64_t kept_size = 0;
};
struct Promoted {
    static constexpr std::string_view type = "promoted";
    std::string name;
    std::uint64_t previous_size = 0;
    std::uint64_t new_size = 0;
    bool new_truncated = false;
};
struct Resynced {
    static constexpr std::string_view type = "resynced";
    std::string dropped_name;
    std::uint64_t kept_bytes = 0;
    std::uint64_t declared_bytes = 0;
};
struct FalsePositiveMagic {
    static constexpr std::string_view type = "falsePositiveMagic";
    std::string in_file;
    std::uint64_t body_offset = 0;
};
struct DamagedName {
    static constexpr std::string_view type = "damagedName";
    std::uint64_t declared_len = 0;
    std::string salvaged;
};
struct Progress {
    static constexpr std::string_view type = "progress";
    std::uint64_t bytes_read = 0;
    std::uint64_t total_bytes = 0;
    double mbps = 0;
    double percent = 0;
};
struct Finished : SessionCounters {
    static constexpr std::string_view type = "finished";
    // Serialised as: files, total_bytes_read, elapsed_ms, the session counters in their
    // order, end_state.
    std::vector<ExtractedFile> files;
    std::uint64_t total_bytes_read = 0;
    std::uint64_t elapsed_ms = 0;
    EndState end_state = EndState::kClean;
};
struct Failed {
    static constexpr std::string_view type = "failed";
    std::string message;
};

}  // namespace event

// Everything an extraction session reports, in declaration order of the variants.
using ExtractionEvent =
    std::variant<event::Started, event::SourceOpened, event::FileStarted, event::FileCompleted,
                 event::FileRepaired, event::HeaderRejected, event::SkippedRepeat, event::Promoted,
                 event::Resynced, event::FalsePositiveMagic, event::DamagedName, event::Progress,
                 event::Finished, event::Failed>;

// The event's tag, e.g. "fileStarted".
std::string_view event_type(const ExtractionEvent& event);

// Compact JSON: {"type":<tag>, then the fields in order}, no spaces, no line breaks.
std::string to_json(const ExtractionEvent& event);
void append_json(std::string& out, const ExtractionEvent& event);

// The list of events a component produces while consuming its input, in order.
using EventList = std::vector<ExtractionEvent>;

}  // namespace halvex
