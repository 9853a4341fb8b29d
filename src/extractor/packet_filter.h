// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "extractor/session_counters.h"
#include "extractor/ts_packet.h"

namespace halvex {

// Where the payload of a packet starts by its adaptation_field_control, or nothing when
// the packet carries no payload.
inline std::optional<std::size_t> payload_offset(const TsPacket& packet) {
    switch (packet.adaptation_field_control()) {
        case 1:
            return 4;
        case 3: {
            const std::size_t offset = 5 + std::size_t{packet.adaptation_field_length()};
            if (offset < TsPacket::kSize) return offset;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// The session's continuity state on the service PID.
struct ContinuityState {
    bool seen = false;  // a counter has been recorded
    std::uint8_t last = 0;
    // Packets flagged by the receiver (transport_error_indicator) dropped since the last
    // packet kept: they are lost packets, which the next counter shows, unless there were
    // so many that it came round again.
    std::uint32_t flagged = 0;

    void record(const TsPacket& packet) {
        last = packet.continuity_counter();
        seen = true;
        flagged = 0;
    }
};

// An elementary-stream header that did not fit its unit-start packet: the rest of it is
// removed from the start of the next payloads (ISO/IEC 13818-1 lets a PES header continue
// into the next packet of the PID).
struct PesHeaderCarry {
    // The header's first bytes while there are too few of them to tell its length.
    std::array<std::uint8_t, 9> head{};
    std::uint8_t head_fill = 0;
    std::uint16_t skip = 0;        // bytes of the header still to remove
    bool data_start_next = false;  // the data after it opens a private_stream_1 packet

    bool active() const { return head_fill > 0 || skip > 0 || data_start_next; }
    void clear() { *this = PesHeaderCarry{}; }
};

// What the filter keeps between the packets of the service.
struct ServiceState {
    ContinuityState continuity;
    PesHeaderCarry carry;
};

// What the filter passes on: the bytes for the record parser, and whether the packet broke
// the continuity of the service PID.
struct FilteredPayload {
    std::span<const std::uint8_t> payload;
    bool continuity_error = false;
    // The payload opens the data of a private_stream_1 PES packet, where an AC-3 sync frame
    // header may stand (see Ac3Unwrapper).
    bool data_start = false;
    // Bytes held from earlier packets as the possible start of a header, which turned out to
    // be data: they go before `payload`. Valid until the next call.
    std::span<const std::uint8_t> carried;
};

// How a PES packet of a stream_id goes on after its six-byte start (packet_start_code_prefix,
// stream_id, PES_packet_length; ISO/IEC 13818-1, 2.4.3.6 and table 2-22). The filter handles
// private_stream_1 (0xBD) before it looks here.
enum class PesForm : std::uint8_t {
    kNotPes,          // stream ids below 0xBC: not a PES packet
    kOptionalHeader,  // the optional PES header follows
    kBare,            // the data follows at once
};

inline constexpr std::array<PesForm, 256> kPesForms = [] {
    std::array<PesForm, 256> forms{};
    for (unsigned id = 0xBC; id <= 0xFF; ++id) forms[id] = PesForm::kOptionalHeader;
    // program_stream_map, padding_stream, private_stream_2, ECM, EMM, DSMCC_stream,
    // ITU-T H.222.1 type E and program_stream_directory carry no optional header.
    for (unsigned id : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) {
        forms[id] = PesForm::kBare;
    }
    return forms;
}();

// The rare paths of the filter, out of line: a unit-start packet whose payload begins
// after byte 179, where the header's length may not be known yet; and a packet after one
// whose header did not fit, which removes what is left of it.
FilteredPayload begin_split_pes_header(const TsPacket& packet, std::size_t offset,
                                       PesHeaderCarry& carry, FilteredPayload out);
FilteredPayload continue_pes_header(const TsPacket& packet, std::size_t offset,
                                    PesHeaderCarry& carry, FilteredPayload out);

// Keeps packets of `pid` that carry payload, drops repeated packets and packets the
// receiver flagged as damaged (transport_error_indicator: their payload is known to be
// wrong, so they count as lost), marks continuity jumps, and strips a well-formed PES
// header of any stream id from unit-start packets (recordings remuxed by other tools carry
// the service in PES packets of other stream ids), also where it continues into the next
// packets. Counts matched_pid_packets, transport_errors, duplicate_packets_skipped and
// cc_discontinuities in `counters`; does not record the continuity counter in
// `state.continuity` (the session does that after feeding the payload). A gap ends the
// removal of a header that continues, since the bytes after it are not the header's rest.
// Defined inline: it runs for every packet of the stream.
[[gnu::always_inline]] inline std::optional<FilteredPayload> filter_packet(
    const TsPacket& packet, std::uint16_t pid, ServiceState& state, SessionCounters& counters) {
    if (packet.pid() != pid) return std::nullopt;
    ++counters.matched_pid_packets;
    const std::optional<std::size_t> first_offset = payload_offset(packet);
    if (!first_offset) return std::nullopt;
    ContinuityState& continuity = state.continuity;
    if (packet.transport_error()) {
        ++counters.transport_errors;
        ++continuity.flagged;
        return std::nullopt;
    }

    FilteredPayload out;
    if (continuity.seen && !packet.discontinuity()) {
        const std::uint8_t cc = packet.continuity_counter();
        const bool next = cc == ((continuity.last + 1) & 0x0F);
        if (cc == continuity.last && continuity.flagged == 0) {
            ++counters.duplicate_packets_skipped;
            return std::nullopt;
        }
        // Sixteen flagged packets or more bring the counter round to where it follows on.
        if (!next || continuity.flagged >= 16) {
            ++counters.cc_discontinuities;
            out.continuity_error = true;
            state.carry.clear();
        }
    }

    std::size_t offset = *first_offset;
    const std::uint8_t* b = packet.data();
    if (packet.payload_unit_start()) {
        state.carry.clear();
        if (offset > 179) return begin_split_pes_header(packet, offset, state.carry, out);
        if (b[offset] == 0x00 && b[offset + 1] == 0x00 && b[offset + 2] == 0x01) {
            const std::uint8_t stream_id = b[offset + 3];
            // private_stream_1 (2.4.3.7) and the optional header (it opens with the marker
            // bits '10'; without them the bytes are not a header this filter understands):
            // nine fixed bytes and PES_header_data_length more.
            const bool optional =
                stream_id == 0xBD || (kPesForms[stream_id] == PesForm::kOptionalHeader &&
                                      (b[offset + 6] & 0xC0) == 0x80);
            if (optional) {
                const std::size_t start = offset + 9 + std::size_t{b[offset + 8]};
                if (start >= TsPacket::kSize) {
                    state.carry.skip = static_cast<std::uint16_t>(start - TsPacket::kSize);
                    state.carry.data_start_next = stream_id == 0xBD;
                    out.payload = packet.bytes().subspan(TsPacket::kSize);  // nothing, here
                    return out;
                }
                offset = start;
                out.data_start = stream_id == 0xBD;
            } else if (kPesForms[stream_id] == PesForm::kBare) {
                offset += 6;
            }
        }
    } else if (state.carry.active()) [[unlikely]] {
        return continue_pes_header(packet, offset, state.carry, out);
    }
    out.payload = packet.bytes().subspan(offset);
    return out;
}

}  // namespace halvex
