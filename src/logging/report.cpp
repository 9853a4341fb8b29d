// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/report.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_handle.h"
#include "platform/json_fields_reader.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"

namespace halvex {

// A byte range as the events write it (extraction_event.h), [begin, end]. In namespace
// halvex itself, where the readers of json_fields_reader.h look for it.
static bool read_json(const nlohmann::json& value, ByteRange& out) {
    // The array must have exactly two elements; a longer one is refused rather than cut.
    if (!value.is_array() || value.size() != 2) return false;
    ByteRange range;
    if (!read_json(value[0], range.begin) || !read_json(value[1], range.end)) return false;
    // Assigned only after both ends were read, so a failure leaves the caller's range as it was.
    out = range;
    return true;
}

Totals totals_of(const event::Finished& f) {
    Totals t;
    // Assigns just the SessionCounters part of the event, all counters in one step; the members
    // that Totals adds are filled one by one below.
    static_cast<SessionCounters&>(t) = f;
    t.total_bytes_read = f.total_bytes_read;
    t.end_state = end_state_text(f.end_state);
    t.file_count = f.files.size();
    t.truncated_count = static_cast<std::uint64_t>(std::count_if(
        f.files.begin(), f.files.end(), [](const ExtractedFile& e) { return e.truncated; }));
    t.outcome = run_outcome_text(f.outcome);
    t.not_recordings = f.not_recordings;
    t.empty_sources = f.empty_sources;
    return t;
}

std::vector<FileSummary> build_file_list(const std::vector<std::string>& order,
                                         const std::unordered_map<std::string, FileSummary>& known,
                                         const std::vector<ExtractedFile>& files) {
    // Keyed by name, so a name that occurs twice in the order or in the files still gives one
    // entry.
    std::unordered_map<std::string, FileSummary> list;
    for (const std::string& name : order) {
        if (auto it = known.find(name); it != known.end()) list.insert_or_assign(name, it->second);
    }
    for (const ExtractedFile& file : files) {
        if (auto it = list.find(file.name); it != list.end()) {
            // The declared size stays as recorded during the session; the finished event replaces
            // the other details. A recorded file that the event does not list keeps its summary
            // unchanged.
            FileSummary& s = it->second;
            s.final_size = file.size;
            s.truncated = file.truncated;
            s.missing_bytes = missing_bytes(s.declared_size, file.size);
            s.missing_ranges = file.missing;
            // Adds the holes inside the file to the bytes cut off its end. Declared 1000 and final
            // 600 with no holes gives 400 + 0; final 1000 with 200 bytes in holes gives 0 + 200.
            s.missing_bytes += total_size(file.missing);
            s.added_bytes = file.added;
            s.confirmations = file.confirmations;
            s.disputed_ranges = file.disputed;
            s.cannot_continue = file.cannot_continue;
        } else {
            // No declared size is known for a file first seen here, so its final size stands in
            // for it and only the holes count as missing. The values follow the member order of
            // FileSummary; a member inserted there shifts them.
            list.emplace(file.name,
                         FileSummary{file.name, file.size, file.size, file.truncated,
                                     total_size(file.missing), file.missing, file.added,
                                     file.confirmations, file.disputed, file.cannot_continue});
        }
    }
    std::vector<FileSummary> sorted;
    sorted.reserve(list.size());
    // The map yields its entries in no defined order, hence the sort below. Moving them out is
    // fine because the map is not used again.
    for (auto& [name, summary] : list) sorted.push_back(std::move(summary));
    // std::string compares its chars as unsigned bytes: the order of the UTF-8 bytes.
    std::sort(sorted.begin(), sorted.end(),
              [](const FileSummary& a, const FileSummary& b) { return a.name < b.name; });
    return sorted;
}

std::string to_json(const Report& report) {
    std::string out;
    JsonWriter w(out, 2);
    write_json(w, report);
    return out;
}

std::optional<Report> parse_report(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, so
    // read_json refuses it and the caller gets nullopt.
    const nlohmann::json document =
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    Report report;
    if (!read_json(document, report)) return std::nullopt;
    return report;
}

std::string to_json(const DiagnosticReportReady& ready) {
    std::string out;
    JsonWriter w(out);
    write_json(w, ready);
    return out;
}

Result<std::optional<std::string>> read_last_diagnostic_report(
    const std::filesystem::path& output_dir) {
    Result<std::string> text = read_file(output_dir / kReportFileName);
    if (!text) {
        // Only a path that does not exist means "no report"; anything else is an error.
        const int code = text.cause().code;
        // ENOTDIR arises when a component of the folder's path is a file; then no report can exist
        // there either. The result is a success holding an empty optional, which callers must tell
        // apart from an error.
        if (code == ENOENT || code == ENOTDIR) return std::optional<std::string>();
        return text.cause();
    }
    // Only the encoding is checked. The text is not parsed, so a file with broken JSON is returned
    // as it stands.
    if (!is_valid_utf8(*text)) return Error{"stream did not contain valid UTF-8"};
    return std::optional<std::string>(std::move(*text));
}

}  // namespace halvex
