#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvex {

// The two PIDs the service is broadcast on, in order of preference.
inline constexpr std::uint16_t kPrimaryServicePid = 0x1982;
inline constexpr std::uint16_t kSecondaryServicePid = 0x0102;

// Scans the start of every source for record magics on the two candidate PIDs and
// returns the first candidate that carries any (0x1982 when neither does). Each source
// is read by a reader of its own, up to max(400000 / sources, 50000) packets; read
// errors end the scan of that source and are otherwise ignored. The magic windows carry
// over from packet to packet and from file to file.
std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources);

}  // namespace halvex
