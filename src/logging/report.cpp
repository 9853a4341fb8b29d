#include "logging/report.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_handle.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"

namespace halvex {

namespace {

template <class T, class WriteOne>
void write_list(JsonWriter& w, std::string_view name, const std::vector<T>& items, WriteOne one) {
    w.key(name);
    w.begin_array();
    for (const T& item : items) one(item);
    w.end_array();
}

void write_totals(JsonWriter& w, const Totals& t) {
    w.begin_object();
    w.member("total_bytes_read", t.total_bytes_read);
    write_counter_members(w, t);
    w.member("end_state", end_state_text(t.end_state));
    w.member("file_count", t.file_count);
    w.member("truncated_count", t.truncated_count);
    w.end_object();
}

void write_details(JsonWriter& w, const Details& d) {
    w.begin_object();
    write_list(w, "resyncs", d.resyncs, [&](const ResyncEntry& e) {
        w.begin_object();
        w.member("dropped_name", e.dropped_name);
        w.member("kept_bytes", e.kept_bytes);
        w.member("declared_bytes", e.declared_bytes);
        w.member("missing_bytes", e.missing_bytes);
        w.end_object();
    });
    write_list(w, "false_positives", d.false_positives, [&](const FalsePositiveEntry& e) {
        w.begin_object();
        w.member("in_file", e.in_file);
        w.member("body_offset", e.body_offset);
        w.end_object();
    });
    write_list(w, "rejected_headers", d.rejected_headers, [&](const RejectedHeaderEntry& e) {
        w.begin_object();
        w.member("name_len", e.name_len);
        w.member("payload_size", e.payload_size);
        w.member("reason", e.reason);
        w.end_object();
    });
    write_list(w, "skipped_repeats", d.skipped_repeats,
               [&](const std::string& name) { w.string(name); });
    write_list(w, "promotions", d.promotions, [&](const PromotionEntry& e) {
        w.begin_object();
        w.member("name", e.name);
        w.member("previous_size", e.previous_size);
        w.member("new_size", e.new_size);
        w.member("new_truncated", e.new_truncated);
        w.end_object();
    });
    write_list(w, "damaged_names", d.damaged_names, [&](const DamagedNameEntry& e) {
        w.begin_object();
        w.member("declared_len", e.declared_len);
        w.member("salvaged", e.salvaged);
        w.end_object();
    });
    w.end_object();
}

}  // namespace

Totals totals_of(const event::Finished& f) {
    Totals t;
    static_cast<SessionCounters&>(t) = f;
    t.total_bytes_read = f.total_bytes_read;
    t.end_state = f.end_state;
    t.file_count = f.files.size();
    t.truncated_count = static_cast<std::uint64_t>(std::count_if(
        f.files.begin(), f.files.end(), [](const ExtractedFile& e) { return e.truncated; }));
    return t;
}

std::vector<FileSummary> build_file_list(const std::vector<std::string>& order,
                                         const std::unordered_map<std::string, FileSummary>& known,
                                         const std::vector<ExtractedFile>& files) {
    std::unordered_map<std::string, FileSummary> list;
    for (const std::string& name : order) {
        if (auto it = known.find(name); it != known.end()) list.insert_or_assign(name, it->second);
    }
    for (const ExtractedFile& file : files) {
        if (auto it = list.find(file.name); it != list.end()) {
            FileSummary& s = it->second;
            s.final_size = file.size;
            s.truncated = file.truncated;
            s.missing_bytes = missing_bytes(s.declared_size, file.size);
            s.missing_ranges = file.missing;
            s.missing_bytes += total_size(file.missing);
        } else {
            list.emplace(file.name, FileSummary{file.name, file.size, file.size, file.truncated,
                                                total_size(file.missing), file.missing});
        }
    }
    std::vector<FileSummary> sorted;
    sorted.reserve(list.size());
    for (auto& [name, summary] : list) sorted.push_back(std::move(summary));
    // std::string compares its chars as unsigned bytes: the order of the UTF-8 bytes.
    std::sort(sorted.begin(), sorted.end(),
              [](const FileSummary& a, const FileSummary& b) { return a.name < b.name; });
    return sorted;
}

std::string to_json(const Report& r) {
    std::string out;
    JsonWriter w(out, 2);
    w.begin_object();
    w.member("session_id", r.session_id);
    w.member("app_version", r.app_version);
    w.member("started_unix_ms", r.started_unix_ms);
    w.member("elapsed_ms", r.elapsed_ms);
    w.member("output_dir", r.output_dir);
    w.member("pid", r.pid);
    write_list(w, "sources", r.sources, [&](const SourceEntry& s) {
        w.begin_object();
        w.member("path", s.path);
        w.member("size", s.size);
        w.member("index", s.index);
        w.end_object();
    });
    w.key("totals");
    write_totals(w, r.totals);
    write_list(w, "files", r.files, [&](const FileSummary& f) {
        w.begin_object();
        w.member("name", f.name);
        w.member("declared_size", f.declared_size);
        w.member("final_size", f.final_size);
        w.member("truncated", f.truncated);
        w.member("missing_bytes", f.missing_bytes);
        write_missing_ranges(w, f.missing_ranges);
        w.end_object();
    });
    w.key("details");
    write_details(w, r.details);
    w.end_object();
    return out;
}

std::string to_json(const DiagnosticReportReady& ready) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.member("sessionId", ready.session_id);
    w.member("reportPath", ready.report_path);
    w.member("logDir", ready.log_dir);
    w.end_object();
    return out;
}

Result<std::optional<std::string>> read_last_diagnostic_report(
    const std::filesystem::path& output_dir) {
    Result<std::string> text = read_file(output_dir / kReportFileName);
    if (!text) {
        // Only a path that does not exist means "no report"; anything else is an error.
        const int code = text.cause().code;
        if (code == ENOENT || code == ENOTDIR) return std::optional<std::string>();
        return text.cause();
    }
    if (!is_valid_utf8(*text)) return Error{"stream did not contain valid UTF-8"};
    return std::optional<std::string>(std::move(*text));
}

}  // namespace halvex
