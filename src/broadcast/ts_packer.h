// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace halvex {

// How the broadcast side lays the service out in the transport stream.
struct PackOptions {
    std::size_t packet_size = 188;  // 188, 192 (4-byte prefix) or 204 (16 bytes after)
    std::uint16_t pid = 0x1982;     // the service PID
    unsigned filler = 0;            // packets of another PID after each service packet
    bool pes = false;               // every service packet starts a private_stream_1 PES packet
    bool ac3 = false;               // ... with an AC-3 sync frame header after the PES header
    // Long PES packets instead: each private_stream_1 PES packet, with a PTS, carries this
    // many payload bytes over as many service packets as it takes (0: off).
    std::size_t pes_size = 0;
    // Every this many service packets, one carries a PCR in its adaptation field (0: none).
    unsigned pcr_every = 0;
    // The probability that a service packet carries an adaptation field of 1 to
    // `adaptation_max` bytes, and so less payload. Above 48, with long PES packets, the field
    // can leave too little room for a PES header, which then goes on in the next packet.
    double adaptation = 0;
    std::size_t adaptation_max = 48;
    // Seeded damage, as probabilities per service packet, and leading garbage bytes.
    std::uint64_t seed = 1;
    double lose = 0;
    double duplicate = 0;
    double corrupt = 0;  // the packet's sync byte is destroyed: the reader drops it
    // The receiver could not correct the packet: it arrives with transport_error_indicator
    // set and one to three payload bits flipped.
    double flag = 0;
    // Damage no receiver flags: 1 to 3 bits of the packet's payload are inverted, the rest
    // of the packet (and its continuity counter) intact.
    double flip_bits = 0;
    // Lost in a row: the probability that a burst of 1 to `burst_max` service packets is
    // lost from this one on, and that 16, 32 or 48 are (the counter then shows nothing).
    double burst = 0;
    unsigned burst_max = 40;
    double cut = 0;
    // The probability that a service packet arrives after the next one.
    double reorder = 0;
    std::size_t garbage = 0;
};

// The service packets as a receiver finds them after the seeded damage.
struct DeliveredService {
    std::uint64_t packets = 0;     // intact packets; a duplicated one counts twice
    std::uint64_t duplicates = 0;  // intact packets sent a second time
    std::uint64_t gaps = 0;     // places between two intact packets where lost or corrupt ones are
    std::uint64_t flagged = 0;  // delivered with transport_error_indicator set
};

// Turns a service payload byte stream into transport-stream packets on the service PID,
// with a PAT and a PMT so that ordinary demuxers accept the stream. The packets go to
// `out` in large blocks.
class TsPacker {
  public:
    using Output = std::function<Result<void>(std::span<const std::uint8_t>)>;

    TsPacker(PackOptions options, Output out);

    // Appends bytes to the service payload.
    Result<void> payload(std::span<const std::uint8_t> bytes);
    Result<void> payload(std::string_view bytes) {
        return payload({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    // Sends the rest of the payload (the last packet is padded with adaptation-field
    // stuffing) and flushes. Call once.
    Result<void> finish();

    std::uint64_t bytes_written() const { return written_; }
    std::uint64_t service_packets() const { return service_packets_; }
    const DeliveredService& delivered() const { return delivered_; }

  private:
    void emit_service_packet(std::size_t take, std::size_t capacity);
    void emit_packet(const std::uint8_t* packet);
    void emit_psi();
    void emit_filler();
    Result<void> flush_if_full();
    Result<void> flush();
    bool pes_form() const;
    // Payload bytes a service packet can carry at most, and the next one can carry.
    std::size_t chunk_capacity() const;
    std::size_t packet_capacity() const;
    bool carries_pcr() const;
    // How many of the pending bytes (at most `capacity`) the next service packet carries.
    std::size_t next_chunk(std::size_t capacity);
    // What the next service packet may carry: the capacity, less a seeded adaptation field;
    // below 0 when the field leaves too little room even for the PES header that the packet
    // opens.
    std::ptrdiff_t next_room(std::size_t capacity);
    // Emits the next service packet with `room` (from next_room) for payload bytes.
    void emit_next(std::ptrdiff_t room, std::size_t capacity);

    PackOptions options_;
    Output out_;
    std::mt19937_64 rng_;
    std::vector<std::uint8_t> pending_;  // payload not yet packetised
    std::size_t pending_begin_ = 0;
    std::vector<std::uint8_t> block_;  // packets not yet written out
    std::uint8_t cc_service_ = 0;
    std::uint8_t cc_filler_ = 0;
    std::uint8_t cc_pat_ = 0;
    std::uint8_t cc_pmt_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint64_t packets_since_psi_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t service_packets_ = 0;
    DeliveredService delivered_;
    bool missing_since_intact_ = false;
    unsigned burst_left_ = 0;                // service packets still lost in a burst
    std::vector<std::uint8_t> held_packet_;  // a packet that arrives after the next one
    std::size_t pes_left_ = 0;  // long PES packets: payload bytes left in the current one
    // The rest of a PES header that did not fit its packet, for the next one.
    std::vector<std::uint8_t> header_rest_;
    std::size_t split_header_ = 0;  // header bytes the packet being made takes, when cut
};

// MPEG-2 CRC-32 of PSI sections (polynomial 0x04C11DB7, initial value all ones).
std::uint32_t mpeg_crc32(std::span<const std::uint8_t> bytes);

}  // namespace halvex
