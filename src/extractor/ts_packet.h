#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvex {

// One MPEG transport-stream packet (ISO/IEC 13818-1, 2.4.3.2): 188 bytes, read through
// accessors that never look past the packet.
struct TsPacket {
    static constexpr std::size_t kSize = 188;
    static constexpr std::uint8_t kSyncByte = 0x47;

    std::array<std::uint8_t, kSize> bytes{};

    bool payload_unit_start() const { return (bytes[1] & 0x40) != 0; }
    std::uint16_t pid() const {
        return static_cast<std::uint16_t>(((bytes[1] & 0x1F) << 8) | bytes[2]);
    }
    // 1: payload only, 2: adaptation field only, 3: both, 0: reserved.
    unsigned adaptation_field_control() const { return (bytes[3] >> 4) & 3; }
    bool has_adaptation_field() const { return (bytes[3] & 0x20) != 0; }
    std::uint8_t continuity_counter() const { return bytes[3] & 0x0F; }
    std::uint8_t adaptation_field_length() const { return bytes[4]; }
    // The discontinuity_indicator, only meaningful in a non-empty adaptation field.
    bool discontinuity() const {
        return has_adaptation_field() && bytes[4] != 0 && (bytes[5] & 0x80) != 0;
    }
};

}  // namespace halvex
