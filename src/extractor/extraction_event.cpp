#include "extractor/extraction_event.h"

#include "platform/json_writer.h"

namespace halvex {

namespace {

using namespace event;

void write_fields(JsonWriter& w, const Started& e) {
    w.member("total_bytes", e.total_bytes);
    w.member("source_count", e.source_count);
    w.member("pid", e.pid);
}
void write_fields(JsonWriter& w, const SourceOpened& e) {
    w.member("path", e.path);
    w.member("index", e.index);
    w.member("total", e.total);
    w.member("size", e.size);
}
void write_fields(JsonWriter& w, const FileStarted& e) {
    w.member("name", e.name);
    w.member("expected_size", e.expected_size);
}
void write_fields(JsonWriter& w, const FileCompleted& e) {
    w.member("name", e.name);
    w.member("size", e.size);
    w.member("expected_size", e.expected_size);
    w.member("truncated", e.truncated);
}
void write_fields(JsonWriter& w, const FileRepaired& e) {
    w.member("name", e.name);
    w.member("size", e.size);
    w.member("copies", e.copies);
}
void write_fields(JsonWriter& w, const HeaderRejected& e) {
    w.member("name_len", e.name_len);
    w.member("payload_size", e.payload_size);
    w.member("reason", e.reason);
}
void write_fields(JsonWriter& w, const SkippedRepeat& e) {
    w.member("name", e.name);
    w.member("kept_size", e.kept_size);
}
void write_fields(JsonWriter& w, const Promoted& e) {
    w.member("name", e.name);
    w.member("previous_size", e.previous_size);
    w.member("new_size", e.new_size);
    w.member("new_truncated", e.new_truncated);
}
void write_fields(JsonWriter& w, const Resynced& e) {
    w.member("dropped_name", e.dropped_name);
    w.member("kept_bytes", e.kept_bytes);
    w.member("declared_bytes", e.declared_bytes);
}
void write_fields(JsonWriter& w, const FalsePositiveMagic& e) {
    w.member("in_file", e.in_file);
    w.member("body_offset", e.body_offset);
}
void write_fields(JsonWriter& w, const DamagedName& e) {
    w.member("declared_len", e.declared_len);
    w.member("salvaged", e.salvaged);
}
void write_fields(JsonWriter& w, const Progress& e) {
    w.member("bytes_read", e.bytes_read);
    w.member("total_bytes", e.total_bytes);
    w.member("mbps", e.mbps);
    w.member("percent", e.percent);
}
void write_fields(JsonWriter& w, const Finished& e) {
    w.key("files");
    w.begin_array();
    for (const ExtractedFile& f : e.files) {
        w.begin_object();
        w.member("name", f.name);
        w.member("size", f.size);
        w.member("truncated", f.truncated);
        write_missing_ranges(w, f.missing);
        w.end_object();
    }
    w.end_array();
    w.member("total_bytes_read", e.total_bytes_read);
    w.member("elapsed_ms", e.elapsed_ms);
    write_counter_members(w, e);
    w.member("end_state", end_state_text(e.end_state));
}
void write_fields(JsonWriter& w, const Failed& e) {
    w.member("message", e.message);
}

}  // namespace

void write_counter_members(JsonWriter& w, const SessionCounters& c) {
    for (const SessionCounterField& field : kSessionCounterFields)
        w.member(field.name, c.*field.member);
}

void write_missing_ranges(JsonWriter& w, const std::vector<ByteRange>& ranges) {
    if (ranges.empty()) return;
    w.key("missing_ranges");
    w.begin_array();
    for (const ByteRange& r : ranges) {
        w.begin_array();
        w.number(r.begin);
        w.number(r.end);
        w.end_array();
    }
    w.end_array();
}

std::string_view event_type(const ExtractionEvent& event) {
    return std::visit([](const auto& e) { return e.type; }, event);
}

void append_json(std::string& out, const ExtractionEvent& event) {
    JsonWriter w(out);
    w.begin_object();
    std::visit(
        [&](const auto& e) {
            w.member("type", e.type);
            write_fields(w, e);
        },
        event);
    w.end_object();
}

std::string to_json(const ExtractionEvent& event) {
    std::string out;
    append_json(out, event);
    return out;
}

}  // namespace halvex
