// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"
#include "logging/report.h"
#include "logging/session_log.h"

namespace halvex {

// Where the recorder sends what the front end shows. Both run on the extraction worker;
// either may be empty.
struct RecorderOutputs {
    // "diagnostic-report-ready": sent while a "finished" event is handled, before the
    // event itself.
    std::function<void(const DiagnosticReportReady&)> report_ready;
    // "extraction-event": every event, after it is in the log, with its compact JSON
    // (the text of its log line without the line feed).
    std::function<void(const ExtractionEvent&, std::string_view json)> extraction_event;
};

// The dispatcher of one session: every event goes to the session log, feeds the report,
// and then reaches the front end. A "finished" event also writes the report into the
// output folder ("halvex-extraction-report.json") and the log folder
// ("<session id>.report.json"), prunes old logs and announces the report. Logging and
// report failures are ignored: they never change what the front end receives.
// Used by the extraction worker only.
class DiagnosticsRecorder final : public EventDispatcher {
  public:
    // `log_dir` is the log folder (not created here); the log is "<session id>.jsonl" in it.
    DiagnosticsRecorder(const SessionStart& start, std::filesystem::path log_dir,
                        std::string app_version, RecorderOutputs outputs);

    // In order: the log line, the report details, on "finished" the report and
    // "diagnostic-report-ready", then the event on `extraction_event`.
    void emit_event(const ExtractionEvent& event) override;

    // Builds the report of `finished`, writes both copies, prunes the log folder and
    // returns the path of the output folder's copy (whether or not writing succeeded).
    std::filesystem::path write_report(const event::Finished& finished);

    const std::string& session_id() const { return session_id_; }
    const std::filesystem::path& log_dir() const { return log_dir_; }
    const std::filesystem::path& log_path() const { return log_.path(); }

  private:
    void record(const ExtractionEvent& event);
    FileSummary& summary_of(const std::string& name);

    std::string session_id_;
    std::uint64_t started_unix_ms_;
    std::filesystem::path output_dir_;
    std::filesystem::path log_dir_;
    std::string app_version_;
    RecorderOutputs outputs_;
    SessionLog log_;

    std::uint16_t pid_ = 0;
    std::vector<SourceEntry> sources_;
    std::unordered_map<std::string, FileSummary> files_;
    std::vector<std::string> file_order_;  // names as they first appeared
    Details details_;
};

// The recorder of a session that starts now: computes the log folder (log_folder()),
// creates it (a failure is ignored: the log and the report copy are then lost) and names
// the log after the session id.
std::unique_ptr<DiagnosticsRecorder> make_diagnostics_recorder(
    const SessionStart& start, RecorderOutputs outputs, std::string app_version = HALVEX_VERSION);

// A DispatcherFactory that gives every session a recorder made by make_diagnostics_recorder.
DispatcherFactory diagnostics_recorder_factory(RecorderOutputs outputs,
                                               std::string app_version = HALVEX_VERSION);

}  // namespace halvex
