#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"

namespace halvex::cli {

// What `halvex extract` shows of a session: JSON lines on stdout with --jsonl; otherwise a
// list of completed files and a summary on stdout. A progress bar is drawn on stderr when
// it is a terminal. Events arrive on the extraction worker.
class ExtractView {
public:
    ExtractView(bool jsonl, bool progress_bar) : jsonl_(jsonl), progress_bar_(progress_bar) {}

    DispatcherFactory dispatcher();
    // Prints the summary of the final event and returns the exit status.
    int finish();

    void on_event(const ExtractionEvent& event);

private:
    void draw_progress(const event::Progress& p);
    void clear_progress();
    void print_file(const std::string& name, std::uint64_t size, bool truncated);
    std::FILE* text_out() const { return jsonl_ ? stderr : stdout; }

    bool jsonl_;
    bool progress_bar_;
    bool bar_drawn_ = false;
    std::string current_source_;
    std::set<std::string> listed_;  // files already printed as completed
    std::optional<ExtractionEvent> final_;
};

// "1.5 GiB"-style text of a byte count.
std::string human_size(std::uint64_t bytes);

}  // namespace halvex::cli
