// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/ui_dispatcher.h"

#include <utility>

namespace halvex {

UiDispatcher::UiDispatcher(GMainContext* context)
    : context_(g_main_context_ref(context)), queue_(std::make_shared<Queue>()) {}

UiDispatcher::~UiDispatcher() {
    close();
    g_main_context_unref(context_);
}

void UiDispatcher::post(std::function<void()> task) {
    {
        const std::lock_guard lock(queue_->mutex);
        if (queue_->closed) return;  // `task` is destroyed on return, outside the lock
        queue_->tasks.push_back(std::move(task));
        if (queue_->drain_scheduled) return;
        queue_->drain_scheduled = true;
    }
    // One idle source drains everything queued so far; a task posted while it runs
    // schedules the next one, so the order of posting is the order of running. An idle
    // source is always dispatched later, never inside this call.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &UiDispatcher::drain,
                          std::make_unique<std::shared_ptr<Queue>>(queue_).release(),
                          &UiDispatcher::release);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void UiDispatcher::close() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        dropped.swap(queue_->tasks);
    }
    // `dropped` is destroyed here, outside the lock: a task's destructor may post.
}

gboolean UiDispatcher::drain(gpointer data) {
    Queue& queue = **static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(queue.mutex);
        batch.swap(queue.tasks);
        queue.drain_scheduled = false;
    }
    for (auto& task : batch) {
        {
            const std::lock_guard lock(queue.mutex);
            if (queue.closed) break;
        }
        task();
    }
    return G_SOURCE_REMOVE;
}

void UiDispatcher::release(gpointer data) {
    // Adopts the closure handed to g_source_set_callback.
    std::unique_ptr<std::shared_ptr<Queue>>(static_cast<std::shared_ptr<Queue>*>(data));
}

}  // namespace halvex
