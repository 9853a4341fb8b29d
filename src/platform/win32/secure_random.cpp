// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secure_random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace halvex {

// Fills the span from the system's preferred generator, in chunks because the call takes a 32-bit
// length. An empty span succeeds without a call. On failure the span may be partly filled, so its
// contents must not be used.
Result<void> fill_secure_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ULONG chunk = static_cast<ULONG>(
            std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + filled, chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are errors; the cast prints 0xC0000001 as 3221225473 instead of
        // a negative number.
        if (status < 0)
            return Error{"the system's random generator failed (os error " +
                             std::to_string(static_cast<unsigned long>(status)) + ")",
                         0, "BCryptGenRandom"};
        filled += chunk;
    }
    return {};
}

}  // namespace halvex
