// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include "platform/file_handle.h"

namespace halvex {

// A request to stop that a blocked wait sees at once: a flag that a loop reads cheaply, and
// a descriptor (an eventfd on Linux) that becomes readable when the request is made, so
// that a wait for input can watch it beside its input (see wait_for_input). Requesting is
// async-signal-safe, so a signal handler may do it.
class CancelSignal {
  public:
    CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    // Sets the flag and wakes every wait on fd(). Async-signal-safe.
    void request();
    bool requested() const { return requested_.load(std::memory_order_relaxed); }
    // Withdraws a request: the flag is cleared and fd() is no longer readable.
    void clear();

    // Readable while a request stands; -1 when the system gave no descriptor (waits then
    // look at the flag every 100 ms).
    int fd() const { return event_.fd(); }

  private:
    std::atomic<bool> requested_ = false;
    FileHandle event_;
};

}  // namespace halvex
