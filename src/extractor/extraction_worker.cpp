// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_worker.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace halvex {

// Runs one extraction at a time on a thread held in `thread_`. A start joins the thread of the
// ended session, resets the cancel signal, sets `running_` and launches the new thread, which
// stores its input report before it clears `running_`. Destruction requests the cancel before it
// waits, since the join would otherwise last until the session ended by itself.
ExtractionWorker::~ExtractionWorker() {
    cancel();
    wait();
}

Result<void> ExtractionWorker::start(const std::vector<std::string>& source_paths,
                                     const std::string& output_dir, DispatcherFactory dispatcher,
                                     ExtractionOptions options) {
    if (source_paths.empty()) return Error{"No source files selected", 0, {}, {}, "NO_SOURCES"};
    const std::lock_guard lock(mutex_);
    if (running_.load()) return Error{"Extraction already running", 0, {}, {}, "RUNNING"};
    // The previous session has sent its last event: its thread ends at once.
    if (thread_.joinable()) thread_.join();
    // Only after the running check and the join, so that this cannot wipe a request meant for a
    // session still at work.
    cancel_.clear();
    // Set before the launch: a very short session could otherwise clear the flag first and leave
    // it true with nothing running.
    running_.store(true);

    std::vector<std::filesystem::path> sources(source_paths.begin(), source_paths.end());
    try {
        thread_ = std::jthread([this, sources = std::move(sources),
                                output = std::filesystem::path(output_dir),
                                dispatcher = std::move(dispatcher), options]() mutable {
            input_report_ =
                run_extraction(std::move(sources), std::move(output), cancel_, dispatcher, options);
            running_.store(false);
        });
    } catch (const std::system_error& e) {
        // No thread exists to clear the flag, and every later start would be refused as already
        // running.
        running_.store(false);
        return Error{std::string("Could not start the extraction worker: ") + e.what()};
    }
    return {};
}

void ExtractionWorker::cancel() {
    cancel_.request();
}

void ExtractionWorker::wait() {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace halvex
