#include "extractor/datagram_payload.h"

#include <cstddef>

#include "extractor/ts_packet.h"

namespace halvex {

std::optional<DatagramPayload> DatagramPayload::of(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) return std::nullopt;
    if (datagram[0] == TsPacket::kSyncByte) return DatagramPayload{datagram, std::nullopt};
    constexpr std::size_t kFixedHeader = 12;
    if (datagram.size() < kFixedHeader || (datagram[0] >> 6) != 2) return std::nullopt;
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
    if (header > end) return std::nullopt;
    const auto sequence = static_cast<std::uint16_t>((datagram[2] << 8) | datagram[3]);
    return DatagramPayload{datagram.subspan(header, end - header), sequence};
}

}  // namespace halvex
