// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/datagram_payload.h"

#include <cstddef>

#include "extractor/ts_packet.h"

namespace halvex {

namespace {

// Whether `bytes` are whole transport-stream packets of 188, 204 or 192 bytes (the last with
// a 4-byte prefix before each sync byte), at least one.
bool whole_packets(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    const std::size_t sizes[] = {188, 204, 192};
    for (const std::size_t size : sizes) {
        const std::size_t sync = size == 192 ? 4 : 0;
        if (bytes.size() % size != 0) continue;
        bool all = true;
        for (std::size_t at = sync; at < bytes.size() && all; at += size) {
            all = bytes[at] == TsPacket::kSyncByte;
        }
        if (all) return true;
    }
    return false;
}

}  // namespace

std::optional<DatagramPayload> DatagramPayload::of(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) return std::nullopt;
    if (datagram[0] == TsPacket::kSyncByte) return DatagramPayload{datagram, std::nullopt};
    // 192-byte packets: a 4-byte prefix before each sync byte.
    if (whole_packets(datagram)) {
        return DatagramPayload{datagram, std::nullopt};
    }
    constexpr std::size_t kFixedHeader = 12;
    if (datagram.size() < kFixedHeader || (datagram[0] >> 6) != 2) return std::nullopt;
    // MP2T (33, RFC 3551) or a dynamic payload type (96 to 127).
    const unsigned payload_type = datagram[1] & 0x7F;
    if (payload_type != 33 && (payload_type < 96 || payload_type > 127)) return std::nullopt;
    std::size_t header = kFixedHeader + 4 * std::size_t{datagram[0] & 0x0Fu};
    if ((datagram[0] & 0x10) != 0) {  // an extension: 4 bytes, then its length in words
        if (datagram.size() < header + 4) return std::nullopt;
        header += 4 + 4 * ((std::size_t{datagram[header + 2]} << 8) | datagram[header + 3]);
    }
    std::size_t end = datagram.size();
    if ((datagram[0] & 0x20) != 0) {  // padding: its length is the last byte
        const std::size_t padding = datagram.back();
        if (padding > end) return std::nullopt;
        end -= padding;
    }
    if (header > end || !whole_packets(datagram.subspan(header, end - header))) {
        return std::nullopt;
    }
    const auto sequence = static_cast<std::uint16_t>((datagram[2] << 8) | datagram[3]);
    return DatagramPayload{datagram.subspan(header, end - header), sequence};
}

}  // namespace halvex
