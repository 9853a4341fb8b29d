// SPDX-License-Identifier: GPL-3.0-or-later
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
    ServiceState state;
    for (const PacketBytes& bytes : packets) {
        const TsPacket p(bytes);
        const auto out = filter_packet(p, pid, state, r.counters);
        r.kept.push_back(out.has_value());
        if (out) {
            r.continuity_errors.push_back(out->continuity_error);
            state.continuity.record(p);
        }
    }
    return r;
}

// As a receiver delivers a packet it could not correct.
PacketBytes flagged_packet(std::uint16_t pid, std::uint8_t cc) {
    PacketBytes p = make_packet(pid, cc);
    p[1] |= 0x80;
    p[100] ^= 0x04;
    return p;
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

// A flagged packet is dropped and counted; the next counter then shows the loss, also
// when the flagged packet stood where a repeat or the next packet would.
TEST(PacketFilter, FlaggedPacketsAreLost) {
    struct Case {
        const char* what;
        std::vector<PacketBytes> packets;
        std::vector<bool> kept;
        std::uint64_t continuity_errors;
    };
    std::vector<PacketBytes> sixteen = {make_packet(0x1982, 3)};
    for (std::uint8_t cc = 4; cc < 20; ++cc) sixteen.push_back(flagged_packet(0x1982, cc & 0x0F));
    sixteen.push_back(make_packet(0x1982, 4));
    std::vector<bool> sixteen_kept(18, false);
    sixteen_kept.front() = sixteen_kept.back() = true;
    const Case cases[] = {
        {"one lost",
         {make_packet(0x1982, 1), flagged_packet(0x1982, 2), make_packet(0x1982, 3)},
         {true, false, true},
         1},
        {"then sent again intact",
         {make_packet(0x1982, 1), flagged_packet(0x1982, 2), make_packet(0x1982, 2)},
         {true, false, true},
         0},
        {"a flagged repeat",
         {make_packet(0x1982, 1), flagged_packet(0x1982, 1), make_packet(0x1982, 2)},
         {true, false, true},
         0},
        {"the first packet", {flagged_packet(0x1982, 0), make_packet(0x1982, 1)}, {false, true}, 0},
        {"of another PID", {make_packet(0x1982, 1), flagged_packet(0x0100, 2)}, {true, false}, 0},
        {"sixteen in a row", sixteen, sixteen_kept, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterRun r = run_filter(c.packets);
        EXPECT_EQ(r.kept, c.kept);
        EXPECT_EQ(r.counters.cc_discontinuities, c.continuity_errors);
        const auto flagged = static_cast<std::uint64_t>(std::count_if(
            c.packets.begin(), c.packets.end(),
            [](const PacketBytes& p) { return (p[1] & 0x80) != 0 && (p[1] & 0x1F) == 0x19; }));
        EXPECT_EQ(r.counters.transport_errors, flagged);
    }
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

// A unit-start (or not) packet of 0x1982 whose payload begins at `offset` (4 without an
// adaptation field, more with one) with the bytes `start`.
PacketBytes packet_starting(std::size_t offset, const std::vector<std::uint8_t>& start,
                            bool unit_start = true) {
    PacketBytes p = make_packet(0x1982, 0, offset == 4 ? 1 : 3, unit_start);
    if (offset > 4) {
        p[4] = static_cast<std::uint8_t>(offset - 5);  // adaptation_field_length
        if (offset > 5) p[5] = 0x00;                   // no flags
        std::fill(p.begin() + 6, p.begin() + static_cast<std::ptrdiff_t>(offset), 0xFF);
    }
    std::copy(start.begin(), start.end(), p.begin() + static_cast<std::ptrdiff_t>(offset));
    return p;
}

TEST(PacketFilter, StripsPesHeaders) {
    // PES starts: packet_start_code_prefix, stream_id, PES_packet_length; then, for most
    // stream ids, the marker bits '10' with flags, a flags byte and PES_header_data_length.
    using Bytes = std::vector<std::uint8_t>;
    auto optional_header = [](std::uint8_t id, std::uint8_t data_length, std::uint8_t marker) {
        Bytes b = {0,    0,          1, id, 0x04, 0x08, static_cast<std::uint8_t>(marker | 0x04),
                   0x80, data_length};
        b.insert(b.end(), data_length, 0x21);
        return b;
    };
    struct Case {
        const char* what;
        std::size_t offset;  // where the packet's payload begins
        Bytes start;
        bool unit_start;
        std::size_t passed_on;  // where the payload passed on begins
    };
    const std::vector<Case> cases = {
        // private_stream_1, as before.
        // The AC-3 sync frame header after it is the unwrapper's to judge.
        {"0xBD + AC-3",
         4,
         {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 5, 1, 2, 3, 4, 5, 0x0B, 0x77},
         true,
         4 + 9 + 5},
        {"0xBD only", 4, {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 0, 0x0B, 0x78}, true, 4 + 9},
        {"0xBD not a unit start", 4, {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 0}, false, 4},
        // A header past the packet's end goes on in the next packets: nothing here.
        {"0xBD header past the packet", 4, {0, 0, 1, 0xBD, 0, 0, 0x80, 0, 200}, true, 188},
        {"0xBD without marker bits", 4, {0, 0, 1, 0xBD, 0, 0, 0x00, 0, 0}, true, 4 + 9},
        // Optional header: removed when well-formed.
        {"metadata 0xFC with PTS", 4, optional_header(0xFC, 5, 0x80), true, 4 + 9 + 5},
        {"video 0xE0", 4, optional_header(0xE0, 0, 0x80), true, 4 + 9},
        {"audio 0xC0, no AC-3 step", 4,
         [&] {
             Bytes b = optional_header(0xC0, 0, 0x80);
             b.insert(b.end(), {0x0B, 0x77, 0, 0, 0x14, 0x40, 0});
             return b;
         }(),
         true, 4 + 9},
        {"0xFC after an adaptation field", 20, optional_header(0xFC, 5, 0x80), true, 20 + 14},
        {"0xFC not a unit start", 4, optional_header(0xFC, 5, 0x80), false, 4},
        {"marker bits 00", 4, optional_header(0xFC, 5, 0x00), true, 4},
        {"marker bits 01", 4, optional_header(0xFC, 5, 0x40), true, 4},
        {"marker bits 11", 4, optional_header(0xFC, 5, 0xC0), true, 4},
        {"header data up to the last byte but one",
         4,
         {0, 0, 1, 0xFC, 0, 0, 0x80, 0, 174},
         true,
         187},
        {"header data up to the end", 4, {0, 0, 1, 0xFC, 0, 0, 0x80, 0, 175}, true, 188},
        {"header data past the end", 4, {0, 0, 1, 0xFC, 0, 0, 0x80, 0, 255}, true, 188},
        {"empty header at 178", 178, {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0}, true, 187},
        {"empty header at 179", 179, {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0}, true, 188},
        // The six-byte start alone, even where the next byte looks like marker bits.
        {"padding 0xBE", 4, {0, 0, 1, 0xBE, 0, 10, 0x80, 0, 0}, true, 4 + 6},
        {"six-byte start at 181", 181, {0, 0, 1, 0xBF, 0, 1, 0x00}, true, 187},
        {"six-byte start at 182", 182, {0, 0, 1, 0xBF, 0, 0}, true, 188},
        {"six-byte start, not a unit start", 4, {0, 0, 1, 0xF2, 0, 0}, false, 4},
        // Not a PES start.
        {"pack header 0xBA", 4, {0, 0, 1, 0xBA, 0x44, 0, 0x80, 0, 0}, true, 4},
        {"system header 0xBB", 4, {0, 0, 1, 0xBB, 0, 0, 0x80, 0, 0}, true, 4},
        {"stream id 0x00", 4, {0, 0, 1, 0x00, 0, 0, 0x80, 0, 0}, true, 4},
        {"no start code", 4, {0, 0, 2, 0xFC, 0, 0, 0x80, 0, 0}, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PacketBytes p = packet_starting(c.offset, c.start, c.unit_start);
        SessionCounters counters;
        ServiceState state;
        const auto out = filter_packet(TsPacket(p), 0x1982, state, counters);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->payload.size(), 188 - c.passed_on);
        if (!out->payload.empty()) {
            EXPECT_EQ(out->payload.data() - p.data(), static_cast<std::ptrdiff_t>(c.passed_on));
        }
        EXPECT_EQ(out->data_start, c.start.size() > 3 && c.start[3] == 0xBD && c.unit_start &&
                                       c.passed_on < 188 && c.passed_on > c.offset);
    }
    // Every stream id of a PES packet without the optional header.
    for (const std::uint8_t id : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) {
        SCOPED_TRACE(id);
        const PacketBytes p = packet_starting(4, {0, 0, 1, id, 0, 0, 0x80, 0, 9});
        SessionCounters counters;
        ServiceState state;
        const auto out = filter_packet(TsPacket(p), 0x1982, state, counters);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->payload.data() - p.data(), 4 + 6);
    }
}

TEST(ServicePid, PrefersTheCandidates) {
    test::TempDir dir;
    const std::string record = record_bytes("a.txt", "abc");
    auto stream = [&](std::uint16_t pid, std::string_view payload) {
        PackOptions o;
        o.pid = pid;
        return test::pack_stream(payload, o);
    };
    test::write_file(dir / "both.ts", stream(0x0102, record) + stream(0x1982, record));
    test::write_file(dir / "secondary.ts", stream(0x0102, record));
    test::write_file(dir / "neither.ts", stream(0x1982, "no records") + stream(0x0102, "none"));
    // The candidates win with a single magic over any number elsewhere.
    test::write_file(dir / "secondary_and_other.ts",
                     stream(0x0300, record + record + record) + stream(0x0102, record));
    test::write_file(dir / "primary_and_other.ts",
                     stream(0x0300, record + record) + stream(0x1982, record));
    // A magic split across two packets in two files still counts: the windows carry over
    // (each file is scanned by a reader of its own, so the cut lies between packets).
    const std::string split = stream(0x0102, std::string(181, 'x') + record);
    test::write_file(dir / "split1.ts", split.substr(0, 188 * 3));
    test::write_file(dir / "split2.ts", split.substr(188 * 3));

    EXPECT_EQ(detect_service_pid({dir / "both.ts"}), 0x1982);
    EXPECT_EQ(detect_service_pid({dir / "secondary.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({dir / "neither.ts"}), 0x1982);
    EXPECT_EQ(detect_service_pid({dir / "secondary_and_other.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({dir / "primary_and_other.ts"}), 0x1982);
    EXPECT_EQ(detect_service_pid({dir / "missing.ts", dir / "secondary.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({dir / "split1.ts", dir / "split2.ts"}), 0x0102);
    EXPECT_EQ(detect_service_pid({}), 0x1982);
}

TEST(ServicePid, FallsBackToThePidWithTheMostMagics) {
    test::TempDir dir;
    const std::string record = record_bytes("a.txt", "abc");
    auto stream = [&](std::uint16_t pid, std::string_view payload, unsigned filler = 0) {
        PackOptions o;
        o.pid = pid;
        o.filler = filler;
        return test::pack_stream(payload, o);
    };
    test::write_file(dir / "most.ts", stream(0x0300, record) + stream(0x0400, record + record) +
                                          stream(0x0200, record));
    test::write_file(dir / "tie.ts", stream(0x0500, record) + stream(0x0300, record));
    test::write_file(dir / "only_other.ts", stream(0x0300, record) + stream(0x1982, "no records"));
    // Each PID has a window of its own: a magic split across two packets of 0x0300, with a
    // packet of random filler data (PID 0x0100) between them and the cut between two files.
    const std::string split = stream(0x0300, std::string(181, 'x') + record, 1);
    test::write_file(dir / "split1.ts", split.substr(0, 188 * 4));
    test::write_file(dir / "split2.ts", split.substr(188 * 4));

    EXPECT_EQ(detect_service_pid({dir / "most.ts"}), 0x0400);
    EXPECT_EQ(detect_service_pid({dir / "tie.ts"}), 0x0300);
    EXPECT_EQ(detect_service_pid({dir / "only_other.ts"}), 0x0300);
    EXPECT_EQ(detect_service_pid({dir / "split1.ts", dir / "split2.ts"}), 0x0300);
    EXPECT_EQ(detect_service_pid({dir / "split1.ts"}), 0x1982);
}

}  // namespace
}  // namespace halvex
