// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "extractor/record_magic.h"
#include "extractor/ts_packet.h"

namespace halvex {

// The two PIDs the service is broadcast on, in order of preference.
inline constexpr std::uint16_t kPrimaryServicePid = 0x1982;
inline constexpr std::uint16_t kSecondaryServicePid = 0x0102;

// Counts the record magics that each PID's payload carries, packet by packet (each PID
// has a magic window of its own), and chooses the service's PID from the counts: the first
// of the two candidates that carries any; when neither does, the PID that carries the most
// (the lowest of equals); 0x1982 when no PID carries one.
class ServicePidScan {
  public:
    ServicePidScan();

    void add(const TsPacket& packet);
    // Nothing read later can change the choice.
    bool primary_found() const { return counts_[kPrimaryServicePid] != 0; }
    // A candidate carries a magic.
    bool candidate_found() const { return primary_found() || counts_[kSecondaryServicePid] != 0; }
    std::uint16_t choice() const;

  private:
    std::vector<MagicScanner> scanners_;
    std::vector<std::uint64_t> counts_;
};

// Scans the start of every source for record magics and returns the first of the two
// candidate PIDs that carries any; when neither does, the PID that carries the most
// (the lowest of equals), and 0x1982 when no PID carries one. Each source is read by a
// reader of its own, up to max(400000 / sources, 50000) packets; read errors end the scan
// of that source and are otherwise ignored. Each PID has a magic window of its own that
// carries over from packet to packet and from file to file.
std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources);

}  // namespace halvex
