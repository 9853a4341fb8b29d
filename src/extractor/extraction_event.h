// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/end_state.h"
#include "extractor/run_outcome.h"
#include "extractor/session_counters.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace halvex {

// How the events write the values that are not plain numbers or texts: a byte range as
// [begin, end], an end state and a run's outcome as their texts.
void write_json(JsonWriter& w, const ByteRange& range);
void write_json(JsonWriter& w, EndState state);
void write_json(JsonWriter& w, RunOutcome outcome);

// One file of the "finished" event's list: its display name, its size in the output
// folder and whether it is incomplete. A file rebuilt in repair mode that stayed incomplete
// has its declared size, with zero bytes in the ranges that no copy delivered, listed as
// "missing_ranges": [[begin, end], ...] (left out when there are none). In repair mode, a
// file that stays incomplete or that an earlier run began has "added_bytes": how many of
// its bytes this run added (the others it held already). In repair mode every file has
// "confirmations": the least number of copies that carried the same bytes of any of its
// 4 KiB blocks (1: received once); an incomplete one whose copies disagree on blocks with no
// majority lists them as "disputed_ranges".
struct ExtractedFile {
    std::string name;
    std::uint64_t size = 0;
    bool truncated = false;
    std::vector<ByteRange> missing = {};
    std::optional<std::uint64_t> added = {};
    std::optional<std::uint32_t> confirmations = {};
    std::vector<ByteRange> disputed = {};
    // Repair mode: why the state a later run needs to go on with the incomplete file could
    // not be kept beside it ("cannot_continue"); that run starts the file over.
    std::optional<std::string> cannot_continue = {};

    bool operator==(const ExtractedFile&) const = default;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &ExtractedFile::name},
                          JsonField{"size", &ExtractedFile::size},
                          JsonField{"truncated", &ExtractedFile::truncated},
                          JsonField{"missing_ranges", &ExtractedFile::missing, true},
                          JsonField{"added_bytes", &ExtractedFile::added, true},
                          JsonField{"confirmations", &ExtractedFile::confirmations, true},
                          JsonField{"disputed_ranges", &ExtractedFile::disputed, true},
                          JsonField{"cannot_continue", &ExtractedFile::cannot_continue, true}};
    }
};

// The fifteen variants of ExtractionEvent. The tag of each is its `type`; its other
// members are serialised in the order of its json_fields(), the one list of their names
// that the event line, the report and the report's reader share.
namespace event {

struct Started {
    static constexpr std::string_view type = "started";
    std::uint64_t total_bytes = 0;
    std::uint32_t source_count = 0;
    std::uint16_t pid = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"total_bytes", &Started::total_bytes},
                          JsonField{"source_count", &Started::source_count},
                          JsonField{"pid", &Started::pid}};
    }
};
struct SourceOpened {
    static constexpr std::string_view type = "sourceOpened";
    std::string path;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::uint64_t size = 0;

    static constexpr auto json_fields() {
        return std::tuple{
            JsonField{"path", &SourceOpened::path}, JsonField{"index", &SourceOpened::index},
            JsonField{"total", &SourceOpened::total}, JsonField{"size", &SourceOpened::size}};
    }
};
struct FileStarted {
    static constexpr std::string_view type = "fileStarted";
    std::string name;
    std::uint64_t expected_size = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &FileStarted::name},
                          JsonField{"expected_size", &FileStarted::expected_size}};
    }
};
// In repair mode, with the file's confirmations (see ExtractedFile).
struct FileCompleted {
    static constexpr std::string_view type = "fileCompleted";
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t expected_size = 0;
    bool truncated = false;
    std::optional<std::uint32_t> confirmations = {};

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &FileCompleted::name},
                          JsonField{"size", &FileCompleted::size},
                          JsonField{"expected_size", &FileCompleted::expected_size},
                          JsonField{"truncated", &FileCompleted::truncated},
                          JsonField{"confirmations", &FileCompleted::confirmations, true}};
    }
};
// Repair mode: blocks of a file whose held bytes a majority of its copies overruled were
// rewritten in place with the majority's bytes (also in a file already complete).
struct FileCorrected {
    static constexpr std::string_view type = "fileCorrected";
    std::string name;
    std::vector<ByteRange> ranges;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &FileCorrected::name},
                          JsonField{"ranges", &FileCorrected::ranges}};
    }
};
// A file completed in repair mode from more than one copy.
struct FileRepaired {
    static constexpr std::string_view type = "fileRepaired";
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t copies = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &FileRepaired::name},
                          JsonField{"size", &FileRepaired::size},
                          JsonField{"copies", &FileRepaired::copies}};
    }
};
struct HeaderRejected {
    static constexpr std::string_view type = "headerRejected";
    std::uint64_t name_len = 0;
    std::uint64_t payload_size = 0;
    std::string reason;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name_len", &HeaderRejected::name_len},
                          JsonField{"payload_size", &HeaderRejected::payload_size},
                          JsonField{"reason", &HeaderRejected::reason}};
    }
};
struct SkippedRepeat {
    static constexpr std::string_view type = "skippedRepeat";
    std::string name;
    std::uint64_t kept_size = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &SkippedRepeat::name},
                          JsonField{"kept_size", &SkippedRepeat::kept_size}};
    }
};
struct Promoted {
    static constexpr std::string_view type = "promoted";
    std::string name;
    std::uint64_t previous_size = 0;
    std::uint64_t new_size = 0;
    bool new_truncated = false;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &Promoted::name},
                          JsonField{"previous_size", &Promoted::previous_size},
                          JsonField{"new_size", &Promoted::new_size},
                          JsonField{"new_truncated", &Promoted::new_truncated}};
    }
};
struct Resynced {
    static constexpr std::string_view type = "resynced";
    std::string dropped_name;
    std::uint64_t kept_bytes = 0;
    std::uint64_t declared_bytes = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"dropped_name", &Resynced::dropped_name},
                          JsonField{"kept_bytes", &Resynced::kept_bytes},
                          JsonField{"declared_bytes", &Resynced::declared_bytes}};
    }
};
struct FalsePositiveMagic {
    static constexpr std::string_view type = "falsePositiveMagic";
    std::string in_file;
    std::uint64_t body_offset = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"in_file", &FalsePositiveMagic::in_file},
                          JsonField{"body_offset", &FalsePositiveMagic::body_offset}};
    }
};
struct DamagedName {
    static constexpr std::string_view type = "damagedName";
    std::uint64_t declared_len = 0;
    std::string salvaged;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"declared_len", &DamagedName::declared_len},
                          JsonField{"salvaged", &DamagedName::salvaged}};
    }
};
struct Progress {
    static constexpr std::string_view type = "progress";
    std::uint64_t bytes_read = 0;
    std::uint64_t total_bytes = 0;
    double mbps = 0;
    double percent = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"bytes_read", &Progress::bytes_read},
                          JsonField{"total_bytes", &Progress::total_bytes},
                          JsonField{"mbps", &Progress::mbps},
                          JsonField{"percent", &Progress::percent}};
    }
};
// The end of a run that was not stopped by an error. `outcome` is what the run amounts to
// (run_outcome.h); `not_recordings` lists, as their paths, the sources read to their end
// that hold bytes but no transport stream, and `empty_sources` those that held no byte at
// all, each in source order. `idle_stop_ms` is the idle limit when live input ended because
// no data came for that long, else 0. `earlier_incomplete` lists the files of the output
// folder that an earlier run left incomplete and this run did not touch
// (incomplete_leftovers.h).
struct Finished : SessionCounters {
    static constexpr std::string_view type = "finished";
    std::vector<ExtractedFile> files;
    std::uint64_t total_bytes_read = 0;
    std::uint64_t elapsed_ms = 0;
    EndState end_state = EndState::kClean;
    RunOutcome outcome = RunOutcome::kComplete;
    std::vector<std::string> not_recordings = {};
    std::vector<std::string> empty_sources = {};
    std::uint64_t idle_stop_ms = 0;
    std::vector<ExtractedFile> earlier_incomplete = {};

    // The session counters stand between elapsed_ms and end_state; outcome and
    // not_recordings end the event.
    static constexpr auto json_fields() {
        return std::tuple{JsonField{"files", &Finished::files},
                          JsonField{"total_bytes_read", &Finished::total_bytes_read},
                          JsonField{"elapsed_ms", &Finished::elapsed_ms},
                          std::span(kSessionCounterFields),
                          JsonField{"end_state", &Finished::end_state},
                          JsonField{"empty_sources", &Finished::empty_sources},
                          JsonField{"idle_stop_ms", &Finished::idle_stop_ms},
                          JsonField{"earlier_incomplete", &Finished::earlier_incomplete},
                          JsonField{"outcome", &Finished::outcome},
                          JsonField{"not_recordings", &Finished::not_recordings}};
    }
};
// The error that ended a run: its text, the stable code of its cause (the errno's name,
// such as "ENOSPC", or a tag of our own; "" when there is none) and the path it concerns
// ("" when none), so that a front end can word it in its own language. A run that ran out
// of space says in `needed_bytes` how large the file it could not write is (0: not known).
struct Failed {
    static constexpr std::string_view type = "failed";
    std::string message;
    std::string code = {};
    std::string path = {};
    std::uint64_t needed_bytes = 0;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"message", &Failed::message}, JsonField{"code", &Failed::code},
                          JsonField{"path", &Failed::path},
                          JsonField{"needed_bytes", &Failed::needed_bytes}};
    }
};

}  // namespace event

// Everything an extraction session reports, in declaration order of the variants.
using ExtractionEvent =
    std::variant<event::Started, event::SourceOpened, event::FileStarted, event::FileCompleted,
                 event::FileRepaired, event::FileCorrected, event::HeaderRejected,
                 event::SkippedRepeat, event::Promoted, event::Resynced, event::FalsePositiveMagic,
                 event::DamagedName, event::Progress, event::Finished, event::Failed>;

// The event's tag, e.g. "fileStarted".
std::string_view event_type(const ExtractionEvent& event);

// Compact JSON: {"type":<tag>, then the fields in order}, no spaces, no line breaks.
std::string to_json(const ExtractionEvent& event);
void append_json(std::string& out, const ExtractionEvent& event);

// The "failed" event of `error`: its text, its code (error_code) and its path as text.
event::Failed failed_event(const Error& error);

// The list of events a component produces while consuming its input, in order.
using EventList = std::vector<ExtractionEvent>;

}  // namespace halvex
