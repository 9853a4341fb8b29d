// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/end_state.h"
#include "extractor/extraction_event.h"
#include "extractor/extraction_options.h"
#include "extractor/output_store.h"
#include "extractor/record_magic.h"
#include "extractor/session_counters.h"

namespace halvex {

// How the parser's input ended, with the counters of the parser and its output store.
struct FinishSummary {
    std::vector<ExtractedFile> finished_files;
    SessionCounters counters;
    EndState end_state = EndState::kClean;  // never kCancelled: the session decides that
    std::optional<Error> fatal_error;
};

// Record header limits: name_len 1..1023, payload_size up to 4 GiB inclusive.
inline constexpr std::uint64_t kMaxNameLen = 1023;
inline constexpr std::uint64_t kMaxPayloadSize = 0x100000000;

// Finds broadcast records in the service payload and rebuilds their files through its
// output store.
//
// A record is: the record magic (optionally twice), a header of 18 bytes (2 unused bytes,
// name_len and payload_size as 64-bit little-endian), the name field and the body. Between
// records anything may come. The parser rejects implausible headers, cuts name fields that
// hold the start of another record, and watches every body byte for the record magic: a
// magic followed by a valid header means the stream lost the rest of the file and a new
// record began (resync); otherwise the magic was file data (false positive) and is written
// back in place. Records may span any number of feed calls (and source files).
class RecordParser {
  public:
    // In repair mode the output store rebuilds files across copies (see OutputStore).
    explicit RecordParser(std::filesystem::path output_dir, PartFileOpener opener = open_part_file,
                          ExtractionOptions options = {},
                          PartFileRenamer rename = rename_part_file);

    // Consumes every byte of `bytes`, appending the events it produces to `events`, in order;
    // after an output error the rest is ignored.
    void feed(std::span<const std::uint8_t> bytes, EventList& events);

    // Ends the input (or a cancellation): writes held-back magic bytes of an open body and
    // finalises it (its events are not reported; finished_files carries the file), then
    // reports the totals and how the input ended. Called once; the parser is not fed after.
    FinishSummary finish();

    // True while the parser looks for a record magic (no record is being read).
    bool is_searching() const { return state_ == State::kSearching; }
    // The stream lost packets before the next input (a continuity error). What that means
    // to the record being read is the output store's answer: in a body, its copy's (see
    // CopyWriter::gap); before one, whether the record is read on (see
    // OutputStore::gap_before_body). Nothing after the gap is adjacent to anything before.
    void note_gap(const StreamGap& gap, EventList& events);
    // Takes the first output error of the session, if one happened.
    std::optional<Error> take_fatal_error() { return store_.take_fatal_error(); }
    // Cheap enough to ask after every payload.
    bool has_fatal_error() const { return store_.fatal_error().has_value(); }

    const OutputStore& store() const { return store_; }

  private:
    enum class State { kSearching, kHeader, kFilename, kBody, kBodyMagicCheck };

    static constexpr std::size_t kHeaderSize = 18;
    static constexpr std::size_t kMagicSize = kRecordMagic.size();

    void consume(std::span<const std::uint8_t> bytes, EventList& events);
    std::span<const std::uint8_t> take_header(std::span<const std::uint8_t> in, EventList& events);
    std::span<const std::uint8_t> take_name(std::span<const std::uint8_t> in, EventList& events);
    std::span<const std::uint8_t> take_body(std::span<const std::uint8_t> in, EventList& events);
    std::span<const std::uint8_t> take_look_ahead(std::span<const std::uint8_t> in,
                                                  EventList& events);
    void start_name(std::uint64_t name_len, std::uint64_t payload_size);
    void finish_body_if_held_magic_ends_it(EventList& events);
    void write_held_magic();
    // Ends a body that reached its declared size; `next` is the input after it.
    void end_body(std::span<const std::uint8_t> next, EventList& events);
    void enter_searching();

    State state_ = State::kSearching;
    MagicScanner scanner_;  // the search window

    bool header_started_ = false;
    std::array<std::uint8_t, kMagicSize> magic_slot_{};
    std::size_t magic_slot_fill_ = 0;
    std::array<std::uint8_t, kHeaderSize> header_{};
    std::size_t header_fill_ = 0;

    std::vector<std::uint8_t> name_;  // sized name_len when the header is accepted
    std::size_t name_fill_ = 0;
    std::uint64_t declared_size_ = 0;

    std::size_t held_magic_ = 0;  // leading bytes of the record magic held back from the body
    std::uint64_t magic_body_offset_ = 0;
    std::array<std::uint8_t, kMagicSize + kHeaderSize> look_ahead_{};
    std::size_t look_ahead_fill_ = 0;

    // magics_found, rejected_headers, resync_count, false_positive_magics, damaged_names.
    SessionCounters counters_;

    OutputStore store_;
};

}  // namespace halvex
