// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace halvex {

// The transport-stream bytes that one UDP datagram carries. Streams over UDP come in two
// forms, told apart by the first byte: plain, one to seven packets per datagram that begins
// with the sync byte 0x47 (or, for 192-byte packets, whose every 192 bytes hold a 4-byte
// prefix and a packet); or behind an RTP header (RFC 3550), whose first byte carries
// version 2 (0x80 to 0xBF) and so is never 0x47. The RTP header is 12 bytes, plus 4 per
// contributing source, plus an extension when one is flagged, and padding may follow the
// payload. A datagram is taken as RTP only with the payload type of MPEG-2 transport
// streams (33) or a dynamic one (96 to 127) and whole packets of 188, 192 or 204 bytes
// after the header: other bytes that happen to start like an RTP header are not.
struct DatagramPayload {
    std::span<const std::uint8_t> ts;
    // The RTP sequence number, for a datagram that had an RTP header.
    std::optional<std::uint16_t> rtp_sequence;

    // Nothing for a datagram that is neither form (or an RTP header that does not fit).
    static std::optional<DatagramPayload> of(std::span<const std::uint8_t> datagram);
};

}  // namespace halvex
