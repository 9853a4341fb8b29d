#include "extractor/packet_filter.h"

#include <gtest/gtest.h>

#include "extractor/service_pid.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// A packet of `pid` with the given counter and adaptation_field_control; payload bytes
// filled with 0xAB.
using PacketBytes = std::array<std::uint8_t, TsPacket::kSize>;

PacketBytes make_packet(std::uint16_t pid, std::uint8_t cc, unsigned afc = 1,
                        bool unit_start = false) {
    PacketBytes p;
    p.fill(0xAB);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = static_cast<std::uint8_t>((afc << 4) | cc);
    if (afc == 3) {
        p[4] = 1;  // adaptation field: length 1, flags byte
        p[5] = 0x00;
    }
    return p;
}

struct FilterRun {
    SessionCounters counters;
    std::vector<bool> kept;
    std::vector<bool> continuity_errors;
};

FilterRun run_filter(const std::vector<PacketBytes>& packets, std::uint16_t pid = 0x1982) {
    FilterRun r;
    ContinuityState continuity;
    for (const PacketBytes& bytes : packets) {
        const TsPacket p(bytes);
        const auto out = filter_packet(p, pid, continuity, r.counters);
        r.kept.push_back(out.has_value());
        if (out) {
            r.continuity_errors.push_back(out->continuity_error);
            continuity.record(p);
        }
    }
    return r;
}

TEST(PacketFilter, ContinuityAndRepeats) {
    const FilterRun repeats =
        run_filter({make_packet(0x1982, 5), make_packet(0x1982, 5), make_packet(0x1982, 6)});
    EXPECT_EQ(repeats.kept, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(repeats.counters.duplicate_packets_skipped, 1u);
    EXPECT_EQ(repeats.counters.cc_discontinuities, 0u);

    const FilterRun jump =
        run_filter({make_packet(0x1982, 5), make_packet(0x1982, 7), make_packet(0x1982, 8)});
    EXPECT_EQ(jump.kept, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(jump.continuity_errors, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(jump.counters.cc_discontinuities, 1u);

    const FilterRun wrap = run_filter({make_packet(0x1982, 15), make_packet(0x1982, 0)});
    EXPECT_EQ(wrap.counters.cc_discontinuities, 0u);

    PacketBytes flagged = make_packet(0x1982, 5, 3);
    flagged[5] = 0x80;  // discontinuity_indicator
    const FilterRun disc = run_filter({make_packet(0x1982, 5), flagged, make_packet(0x1982, 6)});
    EXPECT_EQ(disc.kept, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(disc.counters.duplicate_packets_skipped, 0u);
    EXPECT_EQ(disc.counters.cc_discontinuities, 0u);
}

TEST(PacketFilter, PacketsWithoutPayloadLeaveTheCounterAlone) {
    PacketBytes full_af = make_packet(0x1982, 9, 3);
    full_af[4] = 183;  // adaptation field fills the packet
    const FilterRun r =
        run_filter({make_packet(0x1982, 1), make_packet(0x1982, 9, 2), full_af,
                    make_packet(0x1982, 9, 0), make_packet(0x1982, 2), make_packet(0x0102, 7)});
    EXPECT_EQ(r.kept, (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(r.counters.cc_discontinuities, 0u);
    EXPECT_EQ(r.counters.matched_pid_packets, 5u);
}

TEST(PacketFilter, StripsPesAndAc3Headers) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> start;
        bool unit_start;
        std::size_t offset;  // where the payload passed on begins
    };
    const Case cases[] = {
        {"PES + AC-3",
         {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 5, 1, 2, 3, 4, 5, 0x0B, 0x77},
         true,
         4 + 9 + 5 + 7},
        {"PES only", {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 0, 0x0B, 0x78}, true, 4 + 9},
        {"no unit start", {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 0}, false, 4},
        {"other stream id", {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0}, true, 4},
        {"header past the packet", {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 200}, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketBytes p = make_packet(0x1982, 0, 1, c.unit_start);
        std::copy(c.start.begin(), c.start.end(), p.begin() + 4);
        SessionCounters counters;
        const auto out = filter_packet(TsPacket(p), 0x1982, ContinuityState{}, counters);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->payload.data() - p.data(), static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(out->payload.size(), 188 - c.offset);
    }
}

TEST(ServicePid, PrefersThePrimaryCandidate) {
    test::TempDir dir;
    const std::string record = record_bytes("a.txt", "abc");
    auto stream = [&](std::uint16_t pid, std::string_view payload) {
        PackOptions o;
        o.pid = pid;
        return test::pack_stream(payload, o);
    };
    test::write_file(dir / "both.ts", stream(0x0102, record) + stream(0x1982, record));
    test::write_file(dir / "secondary.ts", stream(0x0102, record));
    test::write_file(dir / "neither.ts", stream(0x0300, record) + stream(0x1982, "no records"));
    // A magic split across two packets in two files still counts: the windows carry over
    // (each file is scanned by a reader of its own, so the cut lies between packets).
    const std::string split = stream(0x0102, std::string(181, 'x') + record);
    test::write_file(dir / "split1.ts", split.substr(0, 188 * 3));
    test::write_file(dir / "split2.ts", split.substr(188 * 3));

    EXPECT_EQ(detect_service_pid({dir / "both.ts"}), 0x1982);
    EXPECT_EQ(detect_service_pid({dir / "secondary.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({dir / "neither.ts"}), 0x1982);
    EXPECT_EQ(detect_service_pid({dir / "missing.ts", dir / "secondary.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({dir / "split1.ts", dir / "split2.ts"}), 0x0102);
}

}  // namespace
}  // namespace halvex
