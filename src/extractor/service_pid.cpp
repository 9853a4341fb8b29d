#include "extractor/service_pid.h"

#include <algorithm>
#include <array>

#include "extractor/packet_filter.h"
#include "extractor/packet_reader.h"
#include "extractor/record_magic.h"

namespace halvex {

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
            if (reader.next_packet(packet) != PacketReader::Status::kPacket) break;
            const std::uint16_t pid = packet.pid();
            for (std::size_t c = 0; c < kCandidates.size(); ++c) {
                if (pid != kCandidates[c]) continue;
                if (const auto offset = payload_offset(packet)) {
                    counts[c] += scanners[c].count(packet.bytes().subspan(*offset));
                }
            }
        }
    }
    for (std::size_t c = 0; c < kCandidates.size(); ++c) {
        if (counts[c] != 0) return kCandidates[c];
    }
    return kPrimaryServicePid;
}

}  // namespace halvex
