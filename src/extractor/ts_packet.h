// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvex {

// A view of one MPEG transport-stream packet (ISO/IEC 13818-1, 2.4.3.2): 188 bytes read
// through accessors that never look past the packet. The bytes belong to whoever handed
// out the view (the packet reader keeps them until its next call).
class TsPacket {
  public:
    static constexpr std::size_t kSize = 188;
    static constexpr std::uint8_t kSyncByte = 0x47;

    TsPacket() = default;
    explicit TsPacket(const std::uint8_t* bytes) : bytes_(bytes) {}
    explicit TsPacket(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes.data()) {}

    const std::uint8_t* data() const { return bytes_; }
    std::span<const std::uint8_t, kSize> bytes() const {
        return std::span<const std::uint8_t, kSize>(bytes_, kSize);
    }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    // The transport_error_indicator: the receiver found errors it could not correct.
    bool transport_error() const { return (bytes_[1] & 0x80) != 0; }
    bool payload_unit_start() const { return (bytes_[1] & 0x40) != 0; }
    std::uint16_t pid() const {
        return static_cast<std::uint16_t>(((bytes_[1] & 0x1F) << 8) | bytes_[2]);
    }
    // 1: payload only, 2: adaptation field only, 3: both, 0: reserved.
    unsigned adaptation_field_control() const { return (bytes_[3] >> 4) & 3; }
    bool has_adaptation_field() const { return (bytes_[3] & 0x20) != 0; }
    std::uint8_t continuity_counter() const { return bytes_[3] & 0x0F; }
    std::uint8_t adaptation_field_length() const { return bytes_[4]; }
    // The discontinuity_indicator, only meaningful in a non-empty adaptation field.
    bool discontinuity() const {
        return has_adaptation_field() && bytes_[4] != 0 && (bytes_[5] & 0x80) != 0;
    }

  private:
    const std::uint8_t* bytes_ = nullptr;
};

}  // namespace halvex
