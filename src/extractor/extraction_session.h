#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_options.h"

namespace halvex {

// Takes every event of a session, one at a time, in order, on the extraction worker.
class EventDispatcher {
  public:
    virtual ~EventDispatcher() = default;
    virtual void emit_event(const ExtractionEvent& event) = 0;
};

// What a session fixes at its start, before its first event.
struct SessionStart {
    std::uint64_t started_unix_ms = 0;
    std::string session_id;  // "session-" + started_unix_ms
    std::filesystem::path output_dir;
};

// Makes the dispatcher of one session (the diagnostics recorder in the app and the CLI).
using DispatcherFactory = std::function<std::unique_ptr<EventDispatcher>(const SessionStart&)>;

// A dispatcher that hands every event straight to `sink`.
DispatcherFactory forward_events_to(std::function<void(const ExtractionEvent&)> sink);

// Runs one session on the calling thread: chooses the PID, reads every source as one
// stream, rebuilds the files in `output_dir` and dispatches every event, ending with
// exactly one "finished" or "failed". `cancel` is read before every packet.
void run_extraction(std::vector<std::filesystem::path> sources, std::filesystem::path output_dir,
                    std::shared_ptr<std::atomic<bool>> cancel, const DispatcherFactory& dispatcher,
                    ExtractionOptions options = {});

// The session's wall-clock start in milliseconds since 1970 (0 before 1970).
std::uint64_t unix_time_ms();

}  // namespace halvex
