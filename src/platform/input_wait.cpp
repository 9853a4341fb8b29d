// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/input_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"

namespace halvex {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for input on a descriptor with poll(2), either until a cancel request or deadline ends the
// wait or as an immediate check. Both functions retry on EINTR and test the result against this
// mask. Hang-up, error and an invalid descriptor count as ready, which leaves it to the caller's
// read to find out.
constexpr short kInputEvents = POLLIN | POLLHUP | POLLERR | POLLNVAL;

}  // namespace

Result<InputWait> wait_for_input(int fd, const CancelSignal& cancel,
                                 std::optional<std::chrono::milliseconds> timeout) {
    // Fixed once, so that interrupted polls and 100 ms slices do not lengthen the timeout.
    const std::optional<Clock::time_point> deadline =
        timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
    for (;;) {
        if (cancel.requested()) return InputWait::kCancelled;
        int wait_ms = -1;
        if (deadline) {
            // Rounded up: with 0.4 ms left it waits 1 ms instead of timing out early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return InputWait::kTimedOut;
            wait_ms =
                static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
        }
        // Without a cancel descriptor the flag is looked at every 100 ms.
        if (cancel.fd() < 0 && (wait_ms < 0 || wait_ms > 100)) wait_ms = 100;
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
        const int n = ::poll(fds, cancel.fd() < 0 ? 1 : 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error("poll");
        }
        // Looked at first, so a cancel request wins when input is waiting too.
        if ((fds[1].revents & POLLIN) != 0 || cancel.requested()) return InputWait::kCancelled;
        if ((fds[0].revents & kInputEvents) != 0) return InputWait::kReady;
    }
}

Result<bool> input_ready(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n >= 0) return n > 0 && (p.revents & kInputEvents) != 0;
        if (errno != EINTR) return last_os_error("poll");
    }
}

}  // namespace halvex
