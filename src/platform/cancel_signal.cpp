// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace halvex {

CancelSignal::CancelSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::request() {
    requested_.store(true, std::memory_order_relaxed);
    if (event_.is_open()) {
        const std::uint64_t one = 1;
        // Only fails when the counter would overflow, and it is readable then anyway.
        [[maybe_unused]] const ssize_t n = ::write(event_.fd(), &one, sizeof one);
    }
}

void CancelSignal::clear() {
    requested_.store(false, std::memory_order_relaxed);
    if (event_.is_open()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(event_.fd(), &count, sizeof count);
    }
}

}  // namespace halvex
