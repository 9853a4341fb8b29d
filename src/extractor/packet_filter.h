#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "extractor/ts_packet.h"

namespace halvex {

// The two PIDs the service is broadcast on, in order of preference.
inline constexpr std::uint16_t kPrimaryServicePid = 0x1982;
inline constexpr std::uint16_t kSecondaryServicePid = 0x0102;

// Scans the start of every source for record magics on the two candidate PIDs and
// returns the first candidate that carries any (0x1982 when neither does). Each source
// is read by a reader of its own, up to max(400000 / sources, 50000) packets; read
// errors end the scan of that source and are otherwise ignored.
std::uint16_t detect_service_pid(const std::vector<std::filesystem::path>& sources);

// Where the payload of a packet starts by its adaptation_field_control, or nothing when
// the packet carries no payload.
std::optional<std::size_t> payload_offset(const TsPacket& packet);

// The session's continuity state on the service PID.
struct ContinuityState {
    bool seen = false;  // a counter has been recorded
    std::uint8_t last = 0;

    void record(const TsPacket& packet) {
        last = packet.continuity_counter();
        seen = true;
    }
};

struct FilterCounters {
    std::uint64_t matched_pid_packets = 0;
    std::uint64_t duplicate_packets_skipped = 0;
    std::uint64_t cc_discontinuities = 0;
};

// What the filter passes on: the bytes for the record parser, and whether the packet broke
// the continuity of the service PID.
struct FilteredPayload {
    std::span<const std::uint8_t> payload;
    bool continuity_error = false;
};

// Keeps packets of `pid` that carry payload, drops repeated packets, marks continuity
// jumps, and strips a private_stream_1 PES header (and an AC-3 sync frame header after
// it) from unit-start packets. Updates the counters; does not record the counter in
// `continuity` (the session does that after feeding the payload).
std::optional<FilteredPayload> filter_packet(const TsPacket& packet, std::uint16_t pid,
                                             const ContinuityState& continuity,
                                             FilterCounters& counters);

}  // namespace halvex
