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

    void record(const TsPacket& packet) {
        last = packet.continuity_counter();
        seen = true;
    }
};

// What the filter passes on: the bytes for the record parser, and whether the packet broke
// the continuity of the service PID.
struct FilteredPayload {
    std::span<const std::uint8_t> payload;
    bool continuity_error = false;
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

// Keeps packets of `pid` that carry payload, drops repeated packets, marks continuity
// jumps, and strips a well-formed PES header of any stream id from unit-start packets
// (recordings remuxed by other tools carry the service in PES packets of other stream ids),
// and an AC-3 sync frame header after a private_stream_1 header. Counts
// matched_pid_packets, duplicate_packets_skipped and cc_discontinuities in `counters`; does
// not record the continuity counter in `continuity` (the session does that after feeding
// the payload).
// Defined inline: it runs for every packet of the stream.
[[gnu::always_inline]] inline std::optional<FilteredPayload> filter_packet(
    const TsPacket& packet, std::uint16_t pid, const ContinuityState& continuity,
    SessionCounters& counters) {
    if (packet.pid() != pid) return std::nullopt;
    ++counters.matched_pid_packets;
    const std::optional<std::size_t> first_offset = payload_offset(packet);
    if (!first_offset) return std::nullopt;

    FilteredPayload out;
    if (continuity.seen && !packet.discontinuity()) {
        const std::uint8_t cc = packet.continuity_counter();
        if (cc == continuity.last) {
            ++counters.duplicate_packets_skipped;
            return std::nullopt;
        }
        if (cc != ((continuity.last + 1) & 0x0F)) {
            ++counters.cc_discontinuities;
            out.continuity_error = true;
        }
    }

    std::size_t offset = *first_offset;
    const std::uint8_t* b = packet.data();
    // A header is removed only when it leaves at least one payload byte in the packet;
    // otherwise its bytes go to the parser as data.
    if (packet.payload_unit_start() && offset <= 181 && b[offset] == 0x00 &&
        b[offset + 1] == 0x00 && b[offset + 2] == 0x01) {
        const std::uint8_t stream_id = b[offset + 3];
        if (stream_id == 0xBD) {
            if (offset <= 179) {
                // private_stream_1: nine fixed bytes and PES_header_data_length more
                // (2.4.3.7). An AC-3 sync frame header (0B 77 and five bytes of frame
                // information) may follow it.
                std::size_t start = offset + 9 + std::size_t{b[offset + 8]};
                if (start < 187 && b[start] == 0x0B && b[start + 1] == 0x77) start += 7;
                if (start < TsPacket::kSize) offset = start;
            }
        } else {
            switch (kPesForms[stream_id]) {
                case PesForm::kNotPes:
                    break;
                case PesForm::kOptionalHeader:
                    // The optional header opens with the marker bits '10'; without them
                    // the bytes are not a header this filter understands.
                    if (offset <= 179 && (b[offset + 6] & 0xC0) == 0x80) {
                        const std::size_t start = offset + 9 + std::size_t{b[offset + 8]};
                        if (start < TsPacket::kSize) offset = start;
                    }
                    break;
                case PesForm::kBare:
                    offset += 6;
                    break;
            }
        }
    }
    out.payload = packet.bytes().subspan(offset);
    return out;
}

}  // namespace halvex
