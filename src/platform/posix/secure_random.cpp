// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "platform/os_error.h"

namespace halvex {

Result<void> fill_secure_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A large request may come back short, or be interrupted by a signal.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return last_os_error("getrandom");
        }
    }
    return {};
}

}  // namespace halvex
