#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/extraction_event.h"
#include "platform/result.h"

namespace halvex {

// The diagnostic report of one finished session. Member order is the order of the JSON
// document; every list is in event order unless said otherwise.

// The report's name in the output folder; its copy in the log folder is
// "<session id>.report.json".
inline constexpr std::string_view kReportFileName = "halvex-extraction-report.json";

struct SourceEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t index = 0;  // 0-based position in the source list
};

struct FileSummary {
    std::string name;
    std::uint64_t declared_size = 0;
    std::uint64_t final_size = 0;
    bool truncated = false;
    std::uint64_t missing_bytes = 0;
    // Repair mode: where the bytes are missing in a file written at its declared size.
    std::vector<ByteRange> missing_ranges = {};

    bool operator==(const FileSummary&) const = default;
};

struct ResyncEntry {
    std::string dropped_name;
    std::uint64_t kept_bytes = 0;
    std::uint64_t declared_bytes = 0;
    std::uint64_t missing_bytes = 0;
};

struct FalsePositiveEntry {
    std::string in_file;
    std::uint64_t body_offset = 0;
};

struct RejectedHeaderEntry {
    std::uint64_t name_len = 0;
    std::uint64_t payload_size = 0;
    std::string reason;
};

struct PromotionEntry {
    std::string name;
    std::uint64_t previous_size = 0;
    std::uint64_t new_size = 0;
    bool new_truncated = false;
};

struct DamagedNameEntry {
    std::uint64_t declared_len = 0;
    std::string salvaged;
};

// The counters of the "finished" event, its end state, and the number of its files and
// of those that are truncated.
struct Totals : SessionCounters {
    // Serialised as: total_bytes_read, the session counters in their order, end_state,
    // file_count, truncated_count.
    std::uint64_t total_bytes_read = 0;
    EndState end_state = EndState::kClean;
    std::uint64_t file_count = 0;
    std::uint64_t truncated_count = 0;
};

struct Details {
    std::vector<ResyncEntry> resyncs;
    std::vector<FalsePositiveEntry> false_positives;
    std::vector<RejectedHeaderEntry> rejected_headers;
    std::vector<std::string> skipped_repeats;  // display names
    std::vector<PromotionEntry> promotions;
    std::vector<DamagedNameEntry> damaged_names;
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
    Details details;
};

// The payload of "diagnostic-report-ready".
struct DiagnosticReportReady {
    std::string session_id;   // "sessionId"
    std::string report_path;  // "reportPath": the output folder's report file
    std::string log_dir;      // "logDir"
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
// {"sessionId":…,"reportPath":…,"logDir":…}, compact.
std::string to_json(const DiagnosticReportReady& ready);

// The text of `output_dir`/halvex-extraction-report.json; nullopt when there is no such
// file (or no such folder). Fails with the system's error text when it cannot be read and
// with "stream did not contain valid UTF-8" when it is not UTF-8. Creates nothing.
Result<std::optional<std::string>> read_last_diagnostic_report(
    const std::filesystem::path& output_dir);

}  // namespace halvex
