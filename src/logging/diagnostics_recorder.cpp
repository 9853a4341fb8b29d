// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/diagnostics_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "logging/log_folder.h"
#include "platform/file_handle.h"
#include "platform/utf8.h"
#include "platform/working_file_names.h"

namespace halvex {

namespace {

// Joins several lambdas into one visitor; the using declaration brings all their call operators
// into one overload set.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Replaces the file at `path` with `bytes`: they are written whole under a working name
// beside it first and renamed over it, so a reader (the share, a file manager) never sees a
// half-written report. A file that could not be written whole is removed again and the
// earlier one, if any, stays.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // The working file lies in the same folder as its target, because rename() cannot cross file
    // systems.
    std::filesystem::path temp = path;
    temp += kTempSuffix;
    Result<FileHandle> file = FileHandle::open_write(temp, O_CREAT | O_TRUNC);
    if (!file) return;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const bool written = file->write_all(data).ok();
    // close() stands first so that it runs even after a failed write, and an error it reports also
    // keeps the earlier file in place. The rename is tried only when both the write and the close
    // succeeded.
    if (!file->close().ok() || !written || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

}  // namespace

// log_ is built from the members log_dir_ and session_id_, not from the parameter log_dir, which
// has been moved from by then. Both members must therefore be declared before log_.
DiagnosticsRecorder::DiagnosticsRecorder(const SessionStart& start, std::filesystem::path log_dir,
                                         std::string app_version, RecorderOutputs outputs)
    : session_id_(start.session_id),
      started_unix_ms_(start.started_unix_ms),
      output_dir_(start.output_dir),
      log_dir_(std::move(log_dir)),
      app_version_(std::move(app_version)),
      outputs_(std::move(outputs)),
      log_(log_dir_ / (session_id_ + ".jsonl")) {}

// The order of steps matters: the line goes to the log first, then the event into the summaries,
// and only then is a report made from them. On the finishing event, report_ready is therefore
// called before extraction_event.
void DiagnosticsRecorder::emit_event(const ExtractionEvent& event) {
    std::string line;
    append_json(line, event);
    line.push_back('\n');
    log_.append(line);
    record(event);
    if (const auto* finished = std::get_if<event::Finished>(&event)) {
        const std::filesystem::path report_path = write_report(*finished);
        if (outputs_.report_ready) {
            outputs_.report_ready({session_id_, path_text(report_path), path_text(log_dir_)});
        }
    }
    if (outputs_.extraction_event) {
        // The listener gets the line without its newline, as a view into a local string that is
        // gone when this method returns; a listener that needs the text longer must copy it.
        outputs_.extraction_event(event, std::string_view(line).substr(0, line.size() - 1));
    }
}

// A name enters file_order_ only when its summary is created, so the list holds no duplicates and
// keeps the order of first appearance.
FileSummary& DiagnosticsRecorder::summary_of(const std::string& name) {
    auto [it, added] = files_.try_emplace(name);
    if (added) {
        it->second.name = name;
        file_order_.push_back(name);
    }
    return it->second;
}

void DiagnosticsRecorder::record(const ExtractionEvent& event) {
    // For its own event type a lambda with a named parameter wins over the generic one at the end.
    // A new event type without a lambda here compiles and is silently left out of the report.
    std::visit(
        Overloaded{
            [&](const event::Started& e) { pid_ = e.pid; },
            [&](const event::SourceOpened& e) {
                sources_.push_back({e.path, e.size, e.index});
            },
            [&](const event::FileStarted& e) {
                // Looked up before summary_of(), which would add the name and make every file look
                // known. A file started again keeps its earlier result: after 600 of 1000 bytes
                // were completed, a new start leaves final_size at 600, whereas a first start sets
                // it to 0 with 1000 missing.
                const bool known = files_.contains(e.name);
                FileSummary& s = summary_of(e.name);
                s.declared_size = e.expected_size;
                if (!known) {
                    // Nothing of it is in the folder yet.
                    s.final_size = 0;
                    s.truncated = true;
                    s.missing_bytes = e.expected_size;
                }
            },
            [&](const event::FileCompleted& e) {
                FileSummary& s = summary_of(e.name);
                s.declared_size = e.expected_size;
                // The latest completion replaces the earlier values, so a file completed twice is
                // reported with its last result.
                s.final_size = e.size;
                s.truncated = e.truncated;
                s.missing_bytes = missing_bytes(e.expected_size, e.size);
            },
            [&](const event::HeaderRejected& e) { details_.rejected_headers.push_back(e); },
            [&](const event::SkippedRepeat& e) { details_.skipped_repeats.push_back(e.name); },
            [&](const event::Promoted& e) { details_.promotions.push_back(e); },
            [&](const event::Resynced& e) {
                details_.resyncs.push_back({e, missing_bytes(e.declared_bytes, e.kept_bytes)});
            },
            [&](const event::FalsePositiveMagic& e) { details_.false_positives.push_back(e); },
            [&](const event::DamagedName& e) { details_.damaged_names.push_back(e); },
            // "progress" and "failed" add nothing; "finished" is handled by write_report.
            [](const auto&) {},
        },
        event);
}

// Combines what record() gathered during the session with the totals and files that only the
// finishing event carries. The gathered lists are copied, not moved, so the recorder keeps them.
// The path is returned whether or not the write succeeded, because write_whole_file() reports no
// failure.
std::filesystem::path DiagnosticsRecorder::write_report(const event::Finished& finished) {
    Report report;
    report.session_id = session_id_;
    report.app_version = app_version_;
    report.started_unix_ms = started_unix_ms_;
    report.elapsed_ms = finished.elapsed_ms;
    report.output_dir = path_text(output_dir_);
    report.pid = pid_;
    report.sources = sources_;
    report.totals = totals_of(finished);
    report.files = build_file_list(file_order_, files_, finished.files);
    report.earlier_incomplete = finished.earlier_incomplete;
    report.details = details_;

    // Serialised once: both copies hold the same bytes.
    const std::string text = to_json(report);
    std::filesystem::path report_path = output_dir_ / kReportFileName;
    write_whole_file(report_path, text);
    write_whole_file(log_dir_ / (session_id_ + ".report.json"), text);
    // Runs last, when this session's log and report copy have already been handled.
    prune_logs(log_dir_);
    return report_path;
}

std::unique_ptr<DiagnosticsRecorder> make_diagnostics_recorder(const SessionStart& start,
                                                               RecorderOutputs outputs,
                                                               std::string app_version) {
    std::filesystem::path folder = log_folder();
    if (!create_log_folder(folder)) {
        // Ignored: the log lines and the report copy will fail to open and be skipped.
    }
    return std::make_unique<DiagnosticsRecorder>(start, std::move(folder), std::move(app_version),
                                                 std::move(outputs));
}

// The captured outputs and version are copied for each recorder, not moved out, so one factory can
// serve many sessions. Whatever the callbacks refer to must outlive the factory and its recorders.
DispatcherFactory diagnostics_recorder_factory(RecorderOutputs outputs, std::string app_version) {
    return [outputs = std::move(outputs), version = std::move(app_version)](
               const SessionStart& start) -> std::unique_ptr<EventDispatcher> {
        return make_diagnostics_recorder(start, outputs, version);
    };
}

}  // namespace halvex
