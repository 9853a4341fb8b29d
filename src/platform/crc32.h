// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <span>

namespace halvex {

// The CRC-32 of zip and gzip, continued from `crc` (0 to begin) over `bytes`. libdeflate
// folds it with carry-less multiplication where the processor has it, about ten times
// zlib's speed on this machine.
inline std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return ::libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace halvex
