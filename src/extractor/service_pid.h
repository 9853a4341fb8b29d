#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvex {

// The two PIDs the service is broadcast on, in order of preference.
inline constexpr std::uint16_t kPrimaryServicePid = 0x1982;
inline constexpr std::uint16_t kSecondaryServicePid = 0x0102;

// Scans the start of every source for record magics and returns the first of the two
// candidate PIDs that carries any; when neither does, the PID that carries the most
// (the lowest of equals), and 0x1982 when no PID carries one. Each source is read by a
// reader of its own, up to max(400000 / sources, 50000) packets; read errors end the scan
// of that source and are otherwise ignored. Each PID has a magic window of its own that
// carries over from packet to packet and from file to file.
std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources);

}  // namespace halvex
