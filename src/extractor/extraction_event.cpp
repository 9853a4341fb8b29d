// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_event.h"

#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace halvex {

void write_json(JsonWriter& w, const ByteRange& range) {
    w.begin_array();
    w.number(range.begin);
    w.number(range.end);
    w.end_array();
}

void write_json(JsonWriter& w, EndState state) {
    w.string(end_state_text(state));
}

void write_json(JsonWriter& w, RunOutcome outcome) {
    w.string(run_outcome_text(outcome));
}

// Sets only the text, code and path: needed_bytes stays 0, and the session's fail_output fills it
// in when space ran out and the file's declared size is known.
event::Failed failed_event(const Error& error) {
    return event::Failed{error.message, error_code(error),
                         error.path.empty() ? std::string() : path_text(error.path)};
}

std::string_view event_type(const ExtractionEvent& event) {
    // The tag is a static constexpr view of a literal, so the result stays valid after the event
    // is gone.
    return std::visit([](const auto& e) { return e.type; }, event);
}

void append_json(std::string& out, const ExtractionEvent& event) {
    JsonWriter w(out);
    w.begin_object();
    std::visit(
        [&](const auto& e) {
            // The tag is not among json_fields(), so it is written here, ahead of the other
            // members.
            w.member("type", e.type);
            write_json_members(w, e);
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
