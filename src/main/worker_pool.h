// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex {

// A fixed number of joinable threads that run queued tasks, for the commands that do not
// run on the UI thread. Tasks may block (a command waiting for its file dialog holds one
// thread until the dialog closes).
class WorkerPool {
  public:
    // Starts `threads` workers (at least one), named `name` for debuggers and top.
    WorkerPool(std::size_t threads, const std::string& name);
    // stop().
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` for the next free worker; after stop() it is destroyed without running.
    void submit(std::function<void()> task);

    // Drops the tasks that have not started, waits for the running ones and joins every
    // worker. Idempotent.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace halvex
