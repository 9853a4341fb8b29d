// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_options.h"
#include "extractor/input_source.h"
#include "platform/cancel_signal.h"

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

// How a session's input ended, which its events do not carry: the command line says it.
struct InputReport {
    bool live = false;  // a source was live
    // How the last source that ended ended (see InputEnd); a cancelled or failed run says
    // so in its events.
    InputEnd end = InputEnd::kEnd;
    // What the UDP source saw, when there was one.
    std::optional<UdpInputStats> udp;
};

// Runs one session on the calling thread: chooses the PID, reads every source as one
// stream, rebuilds the files in `output_dir` and dispatches every event, ending with
// exactly one "finished" or "failed". `cancel` is read before every packet, and wakes a
// wait for live input.
//
// With live input (see SourceOrigin) the total is not known: "started" and every "progress"
// carry total_bytes 0, and so percent 0. The PID is then chosen from the stream as it comes,
// before "started": at the first record magic on a candidate PID, or after 50,000 packets
// by the counts (see ServicePidScan). Before waiting for more input the session passes on
// all it holds, so files complete as soon as their data is there, and sends "progress" if
// the last one is 250 ms old and bytes came since.
InputReport run_extraction(std::vector<std::filesystem::path> sources,
                           std::filesystem::path output_dir, const CancelSignal& cancel,
                           const DispatcherFactory& dispatcher, ExtractionOptions options = {});

// The session's wall-clock start in milliseconds since 1970 (0 before 1970).
std::uint64_t unix_time_ms();

}  // namespace halvex
