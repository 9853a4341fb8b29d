// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// A main context iterated by the test thread, standing in for the UI thread.
class UiDispatcherTest : public ::testing::Test {
  protected:
    // Makes the context this thread's default, so GLib calls that look up the default find it and
    // not the global one.
    UiDispatcherTest() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    // Undoes the constructor in reverse: the context is popped before its reference is given up.
    ~UiDispatcherTest() override {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Iterates until `done` or 10 s pass.
    template <class F>
    bool iterate_until(F done) {
        // Monotonic time is in microseconds and ignores clock changes. Iterating with FALSE never
        // blocks, so the deadline is looked at even when no task arrives.
        const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(context_, FALSE);
        return done();
    }
    GMainContext* context_;
};

TEST_F(UiDispatcherTest, RunsEveryTaskOnTheContextThreadInTheOrderOfPosting) {
    UiDispatcher ui(context_);
    constexpr int kThreads = 4, kTasks = 2000;
    const auto ui_thread = std::this_thread::get_id();
    // Needs no lock as long as tasks run on the test thread, which is also the one that reads it.
    // The outer vector gets its full size before any poster starts.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> off_thread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the posters run.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                ui.post([&, t, i] {
                    if (std::this_thread::get_id() != ui_thread) ++off_thread;
                    seen[t].push_back(i);
                });
            }
        });
    }
    int total = 0;
    // Waits for 4 x 2000 = 8000 tasks, counted afresh on each pass.
    const bool all = iterate_until([&] {
        total = 0;
        for (const auto& s : seen) total += static_cast<int>(s.size());
        return total == kThreads * kTasks;
    });
    // Joined before the assertion, as destroying a joinable thread ends the process.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(all) << total;
    EXPECT_EQ(off_thread, 0);
    // Order is promised per poster only; tasks of different threads may interleave.
    for (const auto& s : seen) {
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(s[i], i);
    }
}

TEST_F(UiDispatcherTest, ATaskPostedFromTheUiThreadRunsLaterNotInside) {
    UiDispatcher ui(context_);
    std::vector<std::string> order;
    ui.post([&] {
        order.push_back("outer start");
        ui.post([&] { order.push_back("inner"); });
        order.push_back("outer end");
    });
    // Three entries mean that the inner task has run as well.
    ASSERT_TRUE(iterate_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST_F(UiDispatcherTest, CloseDestroysQueuedTasksWithoutRunningThem) {
    UiDispatcher ui(context_);
    bool ran = false;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    // Moving the pointer in leaves the task as its sole owner, so the weak pointer expires exactly
    // when the task is destroyed.
    ui.post([&ran, alive = std::move(alive)] { ran = true; });
    ui.close();
    EXPECT_TRUE(watch.expired()) << "the task's state must go when it is dropped";
    // A post after close must be dropped too; the loop below drains the context to prove it.
    ui.post([&ran] { ran = true; });
    while (g_main_context_iteration(context_, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace halvex
