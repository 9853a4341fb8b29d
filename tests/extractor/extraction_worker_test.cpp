// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/test_support.h"

namespace halvex {
namespace {

using test::event_types;
using test::finished_of;
using test::TempDir;

// Collects the events of the sessions it makes dispatchers for. While `hold` is set, the
// session waits in its "started" event until release(), so that a test can act while a
// run is certainly going.
class Gate {
  public:
    DispatcherFactory factory() {
        return forward_events_to([this](const ExtractionEvent& e) {
            std::unique_lock lock(mutex_);
            events_.push_back(e);
            if (!std::holds_alternative<event::Started>(e)) return;
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !hold_; });
        });
    }
    void wait_for_started() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        changed_.notify_all();
    }
    // The events so far; takes them, so that the next session starts a new list.
    std::vector<ExtractionEvent> take() {
        std::lock_guard lock(mutex_);
        started_ = false;
        hold_ = true;
        return std::exchange(events_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ExtractionEvent> events_;
    bool started_ = false;
    bool hold_ = true;
};

struct Recording {
    TempDir dir;
    std::vector<std::string> sources;
    std::string output;
    Recording() {
        test::write_file(dir / "rec.ts", test::pack_stream(test::random_bytes(200000, 10)));
        sources = {(dir / "rec.ts").string()};
        output = (dir / "out").string();
    }
};

TEST(ExtractionWorker, RunsOneSessionAtATime) {
    Recording rec;
    ExtractionWorker worker;
    Gate gate;

    const Result<void> empty = worker.start({}, rec.output, gate.factory());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "No source files selected");

    EXPECT_FALSE(worker.running());
    ASSERT_TRUE(worker.start(rec.sources, rec.output, gate.factory()).ok());
    gate.wait_for_started();
    EXPECT_TRUE(worker.running());
    const Result<void> busy = worker.start(rec.sources, rec.output, gate.factory());
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), "Extraction already running");
    EXPECT_EQ(busy.cause().tag, "RUNNING");
    gate.release();
    worker.wait();
    // wait() returns after the last event.
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(finished_of(gate.take()).end_state, EndState::kClean);

    // A cancel without a run does not reach the next one, which also joins the ended thread.
    worker.cancel();
    ASSERT_TRUE(worker.start(rec.sources, rec.output, gate.factory()).ok());
    gate.release();
    worker.wait();
    EXPECT_EQ(finished_of(gate.take()).end_state, EndState::kClean);
}

TEST(ExtractionWorker, CancelEndsTheRunningSessionCancelled) {
    Recording rec;
    ExtractionWorker worker;
    Gate gate;
    ASSERT_TRUE(worker.start(rec.sources, rec.output, gate.factory()).ok());
    gate.wait_for_started();
    worker.cancel();
    gate.release();
    worker.wait();
    const std::vector<ExtractionEvent> events = gate.take();
    EXPECT_EQ(event_types(events), (std::vector<std::string>{"started", "finished"}));
    EXPECT_EQ(finished_of(events).end_state, EndState::kCancelled);
}

// The owner going away while a session runs: the destructor returns only after the
// session's last event, so nothing the dispatcher uses is touched afterwards.
TEST(ExtractionWorker, DestroyingWaitsForTheRunningSession) {
    Recording rec;
    Gate gate;
    std::optional<ExtractionWorker> worker(std::in_place);
    ASSERT_TRUE(worker->start(rec.sources, rec.output, gate.factory()).ok());
    gate.wait_for_started();
    gate.release();
    worker.reset();
    const std::vector<ExtractionEvent> events = gate.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(event_types(events).back(), "finished");
    EXPECT_EQ(std::ranges::count(event_types(events), "finished"), 1);
}

}  // namespace
}  // namespace halvex
