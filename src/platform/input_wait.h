// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

#include "platform/cancel_signal.h"
#include "platform/result.h"

namespace halvex {

// How a wait for input ended.
enum class InputWait {
    kReady,      // the descriptor is readable, or its other end has closed, or it failed
    kCancelled,  // the cancel signal was requested
    kTimedOut,
};

// Blocks, without spinning, until `fd` has input, `cancel` is requested or `timeout` has
// passed (nullopt: no limit). A request made before the call counts.
Result<InputWait> wait_for_input(int fd, const CancelSignal& cancel,
                                 std::optional<std::chrono::milliseconds> timeout);

// Whether reading `fd` would not block now (input, end of stream or an error waits).
Result<bool> input_ready(int fd);

}  // namespace halvex
