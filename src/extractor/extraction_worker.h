// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extractor/extraction_session.h"
#include "platform/cancel_signal.h"
#include "platform/result.h"

namespace halvex {

// Runs extraction sessions, one at a time, each on a thread the worker owns and joins; no
// session outlives it. Whoever owns the worker keeps what the sessions' dispatchers use
// alive until wait() has returned (the destructor cancels and waits).
class ExtractionWorker {
  public:
    ExtractionWorker() = default;
    // cancel() and wait().
    ~ExtractionWorker();
    ExtractionWorker(const ExtractionWorker&) = delete;
    ExtractionWorker& operator=(const ExtractionWorker&) = delete;

    // Starts a session on a new thread and returns at once. Fails with "No source files
    // selected" for an empty list and "Extraction already running" while a session runs;
    // the thread of an ended session is joined first. A cancel before the start does not
    // reach the new session.
    Result<void> start(const std::vector<std::string>& source_paths, const std::string& output_dir,
                       DispatcherFactory dispatcher, ExtractionOptions options = {});

    // Asks the running session, if any, to stop; it then ends with "finished", "cancelled"
    // (the file being received is kept as truncated, the report and log are written). A
    // session waiting for live input wakes at once. Async-signal-safe, so a signal handler
    // may call it.
    void cancel();

    // Blocks until the session, if any, has dispatched its last event and its thread has
    // been joined.
    void wait();

    // How the input of the last session ended; read after wait().
    const InputReport& input_report() const { return input_report_; }
    // True from a successful start until the session has dispatched its last event. Any
    // thread; the answer may be out of date by the time the caller looks at it.
    bool running() const { return running_.load(); }

  private:
    std::mutex mutex_;  // start and wait; never taken by the session's thread
    CancelSignal cancel_;
    // Set by start, cleared by the session's thread after its last event.
    std::atomic<bool> running_ = false;
    InputReport input_report_;  // written by the session's thread before it ends
    std::jthread thread_;
};

}  // namespace halvex
