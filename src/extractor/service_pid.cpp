// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/service_pid.h"

#include <algorithm>
#include <vector>

#include "extractor/packet_filter.h"
#include "extractor/packet_reader.h"

namespace halvex {

namespace {

constexpr std::size_t kPidCount = 0x2000;

}  // namespace

ServicePidScan::ServicePidScan() : scanners_(kPidCount), counts_(kPidCount, 0) {}

void ServicePidScan::add(const TsPacket& packet) {
    if (const auto offset = payload_offset(packet)) {
        const std::uint16_t pid = packet.pid();
        counts_[pid] += scanners_[pid].count(packet.bytes().subspan(*offset));
    }
}

std::uint16_t ServicePidScan::choice() const {
    for (const std::uint16_t candidate : {kPrimaryServicePid, kSecondaryServicePid}) {
        if (counts_[candidate] != 0) return candidate;
    }
    // A recording remuxed by another tool may carry the service on any PID: the one with
    // the most magics wins (the first, that is the lowest, of equals).
    const auto most = std::max_element(counts_.begin(), counts_.end());
    if (*most == 0) return kPrimaryServicePid;
    return static_cast<std::uint16_t>(most - counts_.begin());
}

std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources) {
    if (sources.empty()) return kPrimaryServicePid;
    const std::uint64_t budget = std::max<std::uint64_t>(400000 / sources.size(), 50000);

    // Every PID is counted in the same pass: the other PIDs matter only when neither
    // candidate carries a magic, which is known only at the end of the scan.
    ServicePidScan scan;
    TsPacket packet;
    for (const std::filesystem::path& source : sources) {
        PacketReader reader({source});
        for (std::uint64_t taken = 0; taken < budget;) {
            const PacketReader::Status got = reader.next_packet(packet);
            if (got == PacketReader::Status::kSkipped) continue;
            if (got != PacketReader::Status::kPacket) break;
            scan.add(packet);
            if (scan.primary_found()) return kPrimaryServicePid;
            ++taken;
        }
    }
    return scan.choice();
}

}  // namespace halvex
