// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"

namespace halvex::cli {

// What `halvex extract` shows of a session: JSON lines on stdout with --jsonl; otherwise a
// list of completed files and a summary on stdout. A progress bar is drawn on stderr when
// it is a terminal. Every session is recorded: its log and report are written by the
// diagnostics recorder, and the summary ends with where they are. Events arrive on the
// extraction worker.
class ExtractView {
  public:
    ExtractView(bool jsonl, bool progress_bar) : jsonl_(jsonl), progress_bar_(progress_bar) {}

    // A factory of diagnostics recorders whose outputs come to this view.
    DispatcherFactory dispatcher();
    // Prints the summary of the final event, its outcome, how live input ended (`idle` is the
    // limit it had) and where the report and the log are, and returns the exit status:
    // kExitFailed for a failed run, else the one of its outcome (kExitOk when every file is
    // complete).
    int finish(const InputReport& input = {}, std::chrono::milliseconds idle = {});

    // The sources read as they come (see SourceOrigin::live): one that gave nothing
    // "received no data" rather than being empty.
    void set_live_sources(std::set<std::string> sources) { live_sources_ = std::move(sources); }

    // `json` is the event's compact JSON, the text of its line in the session log.
    void on_event(const ExtractionEvent& event, std::string_view json);

  private:
    void draw_progress(const event::Progress& p);
    void clear_progress();
    void print_file(const std::string& name, std::uint64_t size, bool truncated,
                    std::optional<std::uint32_t> confirmations);
    void print_locations(std::FILE* out) const;
    // The run's outcome in words; returns the exit status that says it.
    int print_outcome(std::FILE* out, const event::Finished& f, std::uint64_t truncated) const;
    void print_input(std::FILE* out, const InputReport& input, std::chrono::milliseconds idle,
                     bool cancelled) const;
    std::FILE* text_out() const { return jsonl_ ? stderr : stdout; }

    bool jsonl_;
    bool progress_bar_;
    bool bar_drawn_ = false;
    std::string current_source_;
    std::set<std::string> listed_;  // files already printed as completed
    std::set<std::string> live_sources_;
    std::optional<std::string> repeat_;  // the repeat being skipped, until its completion
    std::uint64_t repaired_ = 0;         // files completed from several copies
    std::optional<ExtractionEvent> final_;
    // Set when the session starts; the report is announced only for a finished session.
    std::filesystem::path log_path_;
    std::filesystem::path report_path_;
    bool report_announced_ = false;
};

// "1.5 GiB"-style text of a byte count.
std::string human_size(std::uint64_t bytes);

}  // namespace halvex::cli
