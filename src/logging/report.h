// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "extractor/extraction_event.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace halvex {

// The diagnostic report of one finished session. Each type's json_fields() names its
// members in the JSON document, in their order; every list is in event order unless said
// otherwise.

// The report's name in the output folder; its copy in the log folder is
// "<session id>.report.json".
inline constexpr std::string_view kReportFileName = "halvex-extraction-report.json";

struct SourceEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t index = 0;  // 0-based position in the source list

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"path", &SourceEntry::path},
                          JsonField{"size", &SourceEntry::size},
                          JsonField{"index", &SourceEntry::index}};
    }
};

struct FileSummary {
    std::string name;
    std::uint64_t declared_size = 0;
    std::uint64_t final_size = 0;
    bool truncated = false;
    std::uint64_t missing_bytes = 0;
    // Repair mode: where the bytes are missing in a file written at its declared size.
    std::vector<ByteRange> missing_ranges = {};
    // Repair mode: how many of its bytes this run added.
    std::optional<std::uint64_t> added_bytes = {};
    // Repair mode: the least number of copies that agreed on any of its blocks (1: received
    // once), and the blocks its copies dispute with no majority.
    std::optional<std::uint32_t> confirmations = {};
    std::vector<ByteRange> disputed_ranges = {};
    // Repair mode: why a later run cannot go on with the incomplete file.
    std::optional<std::string> cannot_continue = {};

    bool operator==(const FileSummary&) const = default;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"name", &FileSummary::name},
                          JsonField{"declared_size", &FileSummary::declared_size},
                          JsonField{"final_size", &FileSummary::final_size},
                          JsonField{"truncated", &FileSummary::truncated},
                          JsonField{"missing_bytes", &FileSummary::missing_bytes},
                          JsonField{"missing_ranges", &FileSummary::missing_ranges, true},
                          JsonField{"added_bytes", &FileSummary::added_bytes, true},
                          JsonField{"confirmations", &FileSummary::confirmations, true},
                          JsonField{"disputed_ranges", &FileSummary::disputed_ranges, true},
                          JsonField{"cannot_continue", &FileSummary::cannot_continue, true}};
    }
};

// A "resynced" event as the report lists it: with the bytes of the dropped file that
// were lost.
struct ResyncEntry : event::Resynced {
    std::uint64_t missing_bytes = 0;

    static constexpr auto json_fields() {
        return std::tuple_cat(event::Resynced::json_fields(),
                              std::tuple{JsonField{"missing_bytes", &ResyncEntry::missing_bytes}});
    }
};

// The counters of the "finished" event, its end state, the number of its files and of
// those that are truncated, and what the run amounts to: its outcome, the sources that
// held no transport stream and those that held nothing.
struct Totals : SessionCounters {
    std::uint64_t total_bytes_read = 0;
    // The end state's text (end_state_text); a report read back may hold one that this
    // version does not know.
    std::string end_state;
    std::uint64_t file_count = 0;
    std::uint64_t truncated_count = 0;
    // The outcome's text (run_outcome_text); empty in a report of an earlier version.
    std::string outcome = {};
    std::vector<std::string> not_recordings = {};
    std::vector<std::string> empty_sources = {};

    // The session counters stand between total_bytes_read and end_state.
    static constexpr auto json_fields() {
        return std::tuple{JsonField{"total_bytes_read", &Totals::total_bytes_read},
                          std::span(kSessionCounterFields),
                          JsonField{"end_state", &Totals::end_state},
                          JsonField{"file_count", &Totals::file_count},
                          JsonField{"truncated_count", &Totals::truncated_count},
                          JsonField{"outcome", &Totals::outcome},
                          JsonField{"not_recordings", &Totals::not_recordings},
                          JsonField{"empty_sources", &Totals::empty_sources}};
    }
};

// The recoveries of the session: the events themselves, in event order.
struct Details {
    std::vector<ResyncEntry> resyncs;
    std::vector<event::FalsePositiveMagic> false_positives;
    std::vector<event::HeaderRejected> rejected_headers;
    std::vector<std::string> skipped_repeats;  // display names
    std::vector<event::Promoted> promotions;
    std::vector<event::DamagedName> damaged_names;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"resyncs", &Details::resyncs},
                          JsonField{"false_positives", &Details::false_positives},
                          JsonField{"rejected_headers", &Details::rejected_headers},
                          JsonField{"skipped_repeats", &Details::skipped_repeats},
                          JsonField{"promotions", &Details::promotions},
                          JsonField{"damaged_names", &Details::damaged_names}};
    }
};

struct Report {
    std::string session_id;
    std::string app_version;
    // Milliseconds since 1970; 64 bits last for 584 million years.
    std::uint64_t started_unix_ms = 0;
    std::uint64_t elapsed_ms = 0;
    std::string output_dir;
    std::uint16_t pid = 0;
    std::vector<SourceEntry> sources;  // in the order the sources were opened
    Totals totals;
    std::vector<FileSummary> files;  // sorted by the UTF-8 bytes of the name
    // Files of the output folder an earlier run left incomplete, which this run did not
    // touch (incomplete_leftovers.h); sorted by name.
    std::vector<ExtractedFile> earlier_incomplete;
    Details details;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"session_id", &Report::session_id},
                          JsonField{"app_version", &Report::app_version},
                          JsonField{"started_unix_ms", &Report::started_unix_ms},
                          JsonField{"elapsed_ms", &Report::elapsed_ms},
                          JsonField{"output_dir", &Report::output_dir},
                          JsonField{"pid", &Report::pid},
                          JsonField{"sources", &Report::sources},
                          JsonField{"totals", &Report::totals},
                          JsonField{"files", &Report::files},
                          JsonField{"earlier_incomplete", &Report::earlier_incomplete},
                          JsonField{"details", &Report::details}};
    }
};

// The payload of "diagnostic-report-ready".
struct DiagnosticReportReady {
    std::string session_id;
    std::string report_path;  // the output folder's report file
    std::string log_dir;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"sessionId", &DiagnosticReportReady::session_id},
                          JsonField{"reportPath", &DiagnosticReportReady::report_path},
                          JsonField{"logDir", &DiagnosticReportReady::log_dir}};
    }
};

// `declared` − `got`, or 0 when `got` is not smaller.
inline std::uint64_t missing_bytes(std::uint64_t declared, std::uint64_t got) {
    return got >= declared ? 0 : declared - got;
}

// The totals of a "finished" event.
Totals totals_of(const event::Finished& finished);

// The report's file list: the summaries of `order` (names as they first appeared, each a
// key of `known`), updated or completed by the finished event's `files` (which carry the
// final size and truncated flag, also of a file cut off by the end of the input), sorted
// by the names' UTF-8 bytes.
std::vector<FileSummary> build_file_list(const std::vector<std::string>& order,
                                         const std::unordered_map<std::string, FileSummary>& known,
                                         const std::vector<ExtractedFile>& files);

// The report as JSON, pretty-printed with two spaces per level, without a final line feed.
std::string to_json(const Report& report);
// A report's JSON text read back, leniently: a member that is missing or of another type
// keeps its default (see read_json). nullopt when the text is not a JSON object.
std::optional<Report> parse_report(std::string_view text);
// {"sessionId":…,"reportPath":…,"logDir":…}, compact.
std::string to_json(const DiagnosticReportReady& ready);

// The text of `output_dir`/halvex-extraction-report.json; nullopt when there is no such
// file (or no such folder). Fails with the system's error text when it cannot be read and
// with "stream did not contain valid UTF-8" when it is not UTF-8. Creates nothing.
Result<std::optional<std::string>> read_last_diagnostic_report(
    const std::filesystem::path& output_dir);

}  // namespace halvex
