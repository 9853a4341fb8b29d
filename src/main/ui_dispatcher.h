// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace halvex {

// The one way from other threads to the UI thread: tasks run on the GLib main context
// that owns the window, one after the other, in the order they were posted.
class UiDispatcher {
  public:
    // `context` must be the context the UI thread iterates (the default one for GTK).
    explicit UiDispatcher(GMainContext* context);
    ~UiDispatcher();
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // Queues `task` to run on the UI thread after every task posted before it. Any thread,
    // the UI thread too: the task never runs inside this call. After close() the task is
    // destroyed without running.
    void post(std::function<void()> task);

    // Drops the queued tasks and refuses new ones, so that nothing runs once the window is
    // gone. Destroying a dropped task is how its waiting side learns it will never run.
    void close();

  private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        bool drain_scheduled = false;
        bool closed = false;
    };
    static gboolean drain(gpointer queue);
    static void release(gpointer queue);

    GMainContext* context_;
    // Shared with the idle source that drains it, which may outlive this object by one
    // iteration.
    std::shared_ptr<Queue> queue_;
};

}  // namespace halvex
