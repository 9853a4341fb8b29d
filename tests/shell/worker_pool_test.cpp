// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace halvex {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, ABlockedTaskDoesNotHoldUpTheOthers) {
    WorkerPool pool(2, "test-pool");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> first_done;
    // As a command waiting for its file dialog: blocks until another task has run.
    pool.submit([released, &first_done] {
        released.wait();
        first_done.set_value();
    });
    pool.submit([&release] { release.set_value(); });
    EXPECT_EQ(first_done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPoolTest, StopDropsWaitingTasksAndJoins) {
    std::atomic<int> ran{0};
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        WorkerPool pool(1, "test-pool");
        std::promise<void> started;
        std::promise<void> go;
        auto go_future = go.get_future().share();
        pool.submit([&, go_future] {
            started.set_value();
            go_future.wait();
            ++ran;
        });
        started.get_future().wait();
        pool.submit([&ran, alive = std::move(alive)] { ++ran; });
        // The running task ends only once stop() has dropped the queued one.
        std::thread release([&go, watch] {
            while (!watch.expired()) std::this_thread::sleep_for(1ms);
            go.set_value();
        });
        pool.stop();  // waits for the running task, drops the queued one
        release.join();
        EXPECT_TRUE(watch.expired());
        pool.submit([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace halvex
