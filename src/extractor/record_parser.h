#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/record_magic.h"

namespace halvex {

// How the parser's input ended, with the counters of the parser and its output store.
struct FinishSummary {
    std::vector<ExtractedFile> finished_files;
    std::uint64_t magics_found = 0;
    std::uint64_t rejected_headers = 0;
    std::uint64_t resync_count = 0;
    std::uint64_t false_positive_magics = 0;
    std::uint64_t skipped_repeats = 0;
    std::uint64_t promotions = 0;
    std::uint64_t damaged_names = 0;
    std::string end_state;  // "clean", "mid-magic2", "mid-header" or "mid-filename"
    std::optional<std::string> fatal_error;
};

// Finds broadcast records in the service payload and rebuilds their files in the output
// folder.
//
// PLACEHOLDER: this version only searches for record magics and writes nothing; the full
// record state machine and the output store replace it.
class RecordParser {
public:
    explicit RecordParser(std::filesystem::path output_dir);

    // Consumes every byte of `bytes`, appending the events it produces to `events`.
    void feed(std::span<const std::uint8_t> bytes, EventList& events);
    // Ends the input: finalises an open file and reports the totals. Called once.
    FinishSummary finish();

    bool is_searching() const { return true; }
    // Marks the file being received (or the one whose header is being read) as damaged.
    void mark_damaged() {}
    // Takes the first output error of the session, if one happened.
    std::optional<std::string> take_fatal_error() { return std::nullopt; }

private:
    std::filesystem::path output_dir_;
    MagicScanner scanner_;
    std::uint64_t magics_found_ = 0;
};

}  // namespace halvex
