// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/worker_pool.h"

#include <pthread.h>

#include <utility>

namespace halvex {

// Runs queued tasks on a fixed set of threads. submit() appends to a queue guarded by a mutex and
// wakes one worker; run() takes tasks from the front and executes each with the lock released.
// stop() sets a flag under that mutex, empties the queue and joins the workers, so a task must not
// call it on its own pool.
WorkerPool::WorkerPool(std::size_t threads, const std::string& name) {
    threads_.reserve(threads == 0 ? 1 : threads);
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
        threads_.emplace_back([this] { run(); });
        // Linux limits thread names to 15 bytes.
        pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    // Outside the lock, because a task's destructor may call submit(), which locks mutex_ itself.
    dropped.clear();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace halvex
