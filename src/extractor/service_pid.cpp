#include "extractor/packet_filter.h"

#include <algorithm>
#include <array>

#include "extractor/packet_reader.h"
#include "extractor/record_magic.h"

namespace halvex {

std::optional<std::size_t> payload_offset(const TsPacket& packet) {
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

std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources) {
    static constexpr std::array<std::uint16_t, 2> kCandidates = {kPrimaryServicePid,
                                                                 kSecondaryServicePid};
    std::array<MagicScanner, 2> scanners;
    std::array<std::uint64_t, 2> counts{};
    if (sources.empty()) return kPrimaryServicePid;
    const std::uint64_t budget = std::max<std::uint64_t>(400000 / sources.size(), 50000);

    TsPacket packet;
    for (const std::filesystem::path& source : sources) {
        PacketReader reader({source});
        for (std::uint64_t taken = 0; taken < budget; ++taken) {
            Result<bool> got = reader.next_packet(packet);
            if (!got || !*got) break;
            const std::uint16_t pid = packet.pid();
            for (std::size_t c = 0; c < kCandidates.size(); ++c) {
                if (pid != kCandidates[c]) continue;
                if (const auto offset = payload_offset(packet)) {
                    counts[c] += scanners[c].count(
                        std::span(packet.bytes).subspan(*offset));
                }
            }
        }
    }
    for (std::size_t c = 0; c < kCandidates.size(); ++c) {
        if (counts[c] != 0) return kCandidates[c];
    }
    return kPrimaryServicePid;
}

std::optional<FilteredPayload> filter_packet(const TsPacket& packet, std::uint16_t pid,
                                             const ContinuityState& continuity,
                                             FilterCounters& counters) {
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
    const auto& b = packet.bytes;
    if (packet.payload_unit_start() && offset <= 179 && b[offset] == 0x00 && b[offset + 1] == 0x00 &&
        b[offset + 2] == 0x01 && b[offset + 3] == 0xBD) {
        // PES header of private_stream_1 (ISO/IEC 13818-1, 2.4.3.7): nine fixed bytes and
        // PES_header_data_length more. An AC-3 sync frame header (0B 77 and five bytes of
        // frame information) may follow it.
        std::size_t start = offset + 9 + std::size_t{b[offset + 8]};
        if (start < 187 && b[start] == 0x0B && b[start + 1] == 0x77) start += 7;
        if (start < TsPacket::kSize) offset = start;
    }
    out.payload = std::span(b).subspan(offset);
    return out;
}

}  // namespace halvex
