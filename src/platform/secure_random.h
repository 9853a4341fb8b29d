// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.h"

namespace halvex {

// Fills `bytes` from the system's cryptographically secure generator (the kernel's on Linux,
// the system's preferred one on Windows), or says why it could not.
Result<void> fill_secure_random(std::span<std::uint8_t> bytes);

}  // namespace halvex
