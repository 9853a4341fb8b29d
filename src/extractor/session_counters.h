// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "platform/json_fields.h"

namespace halvex {

// Every counter a session reports, in the order of the "finished" event and the report's
// totals. Adding a counter is adding its line here; the struct, its JSON and the report
// command follow from this list.
#define HALVEX_SESSION_COUNTERS(X) \
    X(total_packets)               \
    X(matched_pid_packets)         \
    X(magics_found)                \
    X(rejected_headers)            \
    X(resync_count)                \
    X(false_positive_magics)       \
    X(skipped_repeats)             \
    X(promotions)                  \
    X(cc_discontinuities)          \
    X(duplicate_packets_skipped)   \
    X(transport_errors)            \
    X(source_joins)                \
    X(damaged_names)

// The counters of a session. Each stage counts in its own instance what it sees: the
// session the packets read, the packet filter those on the service PID, their repeats and
// continuity errors, the record parser magics, headers and names, the output store repeats
// and promotions. The session's totals are their sum.
struct SessionCounters {
#define HALVEX_DECLARE_COUNTER(name) std::uint64_t name = 0;
    HALVEX_SESSION_COUNTERS(HALVEX_DECLARE_COUNTER)
#undef HALVEX_DECLARE_COUNTER

    SessionCounters& operator+=(const SessionCounters& other);
    bool operator==(const SessionCounters&) const = default;
};

// A counter's serialised name and its member.
using SessionCounterField = JsonField<SessionCounters, std::uint64_t>;

// The counters in their serialised order.
inline constexpr SessionCounterField kSessionCounterFields[] = {
#define HALVEX_COUNTER_FIELD(name) {#name, &SessionCounters::name},
    HALVEX_SESSION_COUNTERS(HALVEX_COUNTER_FIELD)
#undef HALVEX_COUNTER_FIELD
};

inline SessionCounters& SessionCounters::operator+=(const SessionCounters& other) {
    for (const SessionCounterField& field : kSessionCounterFields)
        this->*field.member += other.*field.member;
    return *this;
}

}  // namespace halvex
