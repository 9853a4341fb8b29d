// SPDX-License-Identifier: GPL-3.0-or-later
// Damage that the continuity counter does not show, over small recordings: packets the
// receiver flagged as uncorrectable, PES headers that continue into the next packet, file
// data that opens PES packets like an AC-3 sync frame header, and the jump where two
// recordings join. In every case a file called complete is exactly the broadcast file.

#include <gtest/gtest.h>

#include <map>

#include "broadcast/broadcast_record.h"
#include "broadcast/ts_packer.h"
#include "extractor/extraction_session.h"
#include "extractor/store_fakes.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::finished_of;
using test::pack_stream;
using test::random_bytes;
using test::read_file;
using test::run_session;
using test::TempDir;
using test::write_file;

constexpr ExtractionOptions kRepair{};
constexpr ExtractionOptions kBestCopy{.repair = false};

struct Mode {
    const char* name;
    ExtractionOptions options;
};
constexpr Mode kModes[] = {{"repair", kRepair}, {"best copy", kBestCopy}};

// What a run made of its files.
struct Tally {
    std::size_t complete = 0;
    std::size_t wrong = 0;  // reported complete, but not the broadcast file
    std::size_t incomplete = 0;
};

Tally tally(const event::Finished& f, const std::map<std::string, std::string>& bodies,
            const std::filesystem::path& out) {
    Tally t;
    for (const ExtractedFile& file : f.files) {
        if (file.truncated) {
            ++t.incomplete;
        } else if (bodies.contains(file.name) &&
                   read_file(out / file.name) == bodies.at(file.name)) {
            ++t.complete;
        } else {
            ++t.wrong;
        }
    }
    return t;
}

// The carousel of `count` files of random bytes, and their bodies by name.
struct Carousel {
    std::map<std::string, std::string> bodies;
    std::string once;
};

Carousel make_carousel(int count, std::size_t size, std::uint64_t seed) {
    Carousel c;
    for (int i = 0; i < count; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        c.bodies[name] = random_bytes(size + 977 * static_cast<std::size_t>(i), seed + i);
        c.once += record_bytes(name, c.bodies[name]);
    }
    return c;
}

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

TEST(HiddenDamage, FlaggedPacketsAreLostPackets) {
    const Carousel c = make_carousel(6, 20000, 40);
    struct Case {
        const char* what;
        double flag;
        double lose;
        bool all_complete_when_repairing;
    };
    const Case cases[] = {
        {"flagged 1 in 100", 1.0 / 100, 0, true},
        {"flagged 1 in 100, lost 1 in 300", 1.0 / 100, 1.0 / 300, false},
    };
    for (const Case& k : cases) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(k.what) + ", " + mode.name);
            TempDir dir;
            PackOptions options;
            options.seed = 7;
            options.flag = k.flag;
            options.lose = k.lose;
            DeliveredService sent;
            write_file(dir / "rec.ts", pack_stream(repeated(c.once, 3), options, &sent));
            const std::vector<ExtractionEvent> events =
                run_session({dir / "rec.ts"}, dir / "out", mode.options);
            const event::Finished& f = finished_of(events);
            ASSERT_GT(sent.flagged, 10u);
            EXPECT_EQ(f.transport_errors, sent.flagged);
            const Tally t = tally(f, c.bodies, dir / "out");
            EXPECT_EQ(t.wrong, 0u);
            if (mode.options.repair && k.all_complete_when_repairing) {
                EXPECT_EQ(t.complete, c.bodies.size());
            }
        }
    }
}

// The packets of a stream packed with 188-byte packets and no filler, one string each.
std::vector<std::string> packets_of(const std::string& stream) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        out.push_back(stream.substr(at, 188));
    }
    return out;
}

std::string joined(const std::vector<std::string>& packets) {
    std::string out;
    for (const std::string& p : packets) out += p;
    return out;
}

bool is_service(const std::string& p) {
    return ((static_cast<unsigned char>(p[1]) & 0x1F) << 8 | static_cast<unsigned char>(p[2])) ==
           0x1982;
}

// As a receiver delivers a packet it could not correct.
void flag(std::string& p) {
    p[1] = static_cast<char>(p[1] | 0x80);
    p[120] = static_cast<char>(p[120] ^ 0x10);
}

TEST(HiddenDamage, AFlaggedPacketAnywhereNeverMakesAWrongFile) {
    // 33 whole packets: 29 bytes of marker, header and name, then the body.
    const std::string body = random_bytes(33 * 184 - 29, 3);
    const std::string record = record_bytes("a.bin", body);
    const std::map<std::string, std::string> bodies = {{"a.bin", body}};
    // Which packets of the first copy go wrong: `flagged` is the service packet's index, the
    // record header being in the first one.
    struct Case {
        const char* what;
        std::size_t flagged;
        bool drop_next;
    };
    const Case cases[] = {
        {"in the body", 12, false},
        {"next to a lost packet", 12, true},
        {"the packet of the record header", 0, false},
        {"the last of the record", 32, false},
    };
    for (const Case& k : cases) {
        for (const Mode& mode : kModes) {
            for (const int copies : {1, 2}) {
                SCOPED_TRACE(std::string(k.what) + ", " + mode.name + ", " +
                             std::to_string(copies) + " copies");
                std::vector<std::string> packets =
                    packets_of(pack_stream(repeated(record, copies)));
                std::size_t service = 0;
                for (std::size_t i = 0; i < packets.size(); ++i) {
                    if (!is_service(packets[i]) || service++ != k.flagged) continue;
                    flag(packets[i]);
                    if (k.drop_next) packets.erase(packets.begin() + static_cast<long>(i) + 1);
                    break;
                }
                TempDir dir;
                write_file(dir / "rec.ts", joined(packets));
                const std::vector<ExtractionEvent> events =
                    run_session({dir / "rec.ts"}, dir / "out", mode.options);
                const event::Finished& f = finished_of(events);
                const Tally t = tally(f, bodies, dir / "out");
                EXPECT_EQ(t.wrong, 0u);
                EXPECT_EQ(f.transport_errors, 1u);
                // A copy that lost its header gives no file; otherwise one copy leaves the file
                // incomplete and a second one completes it.
                if (copies == 2) {
                    EXPECT_EQ(t.complete, 1u);
                } else if (k.flagged != 0) {
                    EXPECT_EQ(t.incomplete, 1u);
                }
            }
        }
    }
}

// Packs `payload` into private_stream_1 PES packets of `data_size` bytes each, each PES
// header (with a PTS, 14 bytes, and an AC-3 sync frame header when `ac3`) beginning at
// payload offset `offset` of its unit-start packet, where an adaptation field fills the rest.
std::vector<std::string> pes_packets(const std::string& payload, std::size_t offset, bool ac3,
                                     std::size_t data_size = 700) {
    std::vector<std::string> packets;
    std::uint8_t cc = 0;
    auto packet = [&](bool unit_start, std::size_t payload_at, const std::string& bytes) {
        std::string p(188, '\xFF');
        p[0] = 0x47;
        p[1] = static_cast<char>((unit_start ? 0x40 : 0) | 0x19);
        p[2] = static_cast<char>(0x82);
        p[3] = static_cast<char>((payload_at == 4 ? 0x10 : 0x30) | (cc++ & 0x0F));
        if (payload_at > 4) {
            p[4] = static_cast<char>(payload_at - 5);
            if (payload_at > 5) p[5] = 0;
        }
        p.replace(payload_at, bytes.size(), bytes);
        packets.push_back(p);
    };
    for (std::size_t at = 0; at < payload.size(); at += data_size) {
        std::string unit = {0,
                            0,
                            1,
                            static_cast<char>(0xBD),
                            0,
                            0,
                            static_cast<char>(0x80),
                            static_cast<char>(0x80),
                            5,
                            0x21,
                            0,
                            1,
                            0,
                            1};
        if (ac3) unit += std::string("\x0B\x77\x00\x00\x14\x40\x00", 7);
        unit += payload.substr(at, data_size);
        const std::size_t length = unit.size() - 6;
        unit[4] = static_cast<char>(length >> 8);
        unit[5] = static_cast<char>(length & 0xFF);
        packet(true, offset, unit.substr(0, 188 - offset));
        for (std::size_t u = 188 - offset; u < unit.size(); u += 184) {
            const std::string part = unit.substr(u, 184);
            packet(false, 188 - part.size(), part);
        }
    }
    return packets;
}

TEST(HiddenDamage, PesHeadersThatContinueIntoTheNextPacketAreRemoved) {
    const std::string body = random_bytes(5000, 8);
    const std::map<std::string, std::string> bodies = {{"a.bin", body}};
    const std::string record = record_bytes("a.bin", body);
    for (std::size_t offset = 170; offset <= 187; ++offset) {
        for (const bool ac3 : {false, true}) {
            for (const Mode& mode : kModes) {
                SCOPED_TRACE("at " + std::to_string(offset) + (ac3 ? " with AC-3, " : ", ") +
                             mode.name);
                TempDir dir;
                write_file(dir / "rec.ts", joined(pes_packets(record, offset, ac3)));
                const std::vector<ExtractionEvent> events =
                    run_session({dir / "rec.ts"}, dir / "out", mode.options);
                const event::Finished& f = finished_of(events);
                const Tally t = tally(f, bodies, dir / "out");
                EXPECT_EQ(t.complete, 1u);
                EXPECT_EQ(t.wrong + t.incomplete, 0u);
            }
        }
    }
}

TEST(HiddenDamage, AGapAfterASplitHeaderEndsItsRemoval) {
    const std::string body = random_bytes(5000, 9);
    const std::map<std::string, std::string> bodies = {{"a.bin", body}};
    const std::string record = record_bytes("a.bin", body);
    for (const int copies : {1, 3}) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::to_string(copies) + " copies, " + mode.name);
            std::vector<std::string> packets = pes_packets(repeated(record, copies), 183, true);
            // The packet after the third unit start, which holds the rest of its header.
            std::size_t starts = 0;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                if ((packets[i][1] & 0x40) != 0 && ++starts == 3) {
                    packets.erase(packets.begin() + static_cast<long>(i) + 1);
                    break;
                }
            }
            TempDir dir;
            write_file(dir / "rec.ts", joined(packets));
            const std::vector<ExtractionEvent> events =
                run_session({dir / "rec.ts"}, dir / "out", mode.options);
            const event::Finished& f = finished_of(events);
            EXPECT_EQ(f.cc_discontinuities, 1u);
            const Tally t = tally(f, bodies, dir / "out");
            EXPECT_EQ(t.wrong, 0u);
            EXPECT_EQ(t.complete, copies == 1 ? 0u : 1u);
        }
    }
}

// A record whose body puts 0B 77 and a plausible AC-3 frame information (a different one
// each time) at every `period`-th byte of the service payload, where the packer begins a
// PES packet's data. Junk of the same kind comes first, so that the very first PES packet
// opens so too.
std::string ac3_lookalike_payload(const std::string& name, std::size_t period, std::string& body) {
    const std::size_t junk = period + 10;
    const std::size_t before = junk + record_header(name, 0).size();
    body = random_bytes(20 * period, 11);
    std::string payload = random_bytes(junk, 12) + record_header(name, body.size()) + body;
    for (std::size_t at = 0, k = 0; at + 6 < payload.size(); at += period, ++k) {
        if (at + 6 >= junk && at < before) continue;  // the record header stays whole
        payload[at] = 0x0B;
        payload[at + 1] = 0x77;
        payload[at + 4] = static_cast<char>(((k % 3) << 6) | (k % 38));
        payload[at + 5] = static_cast<char>((k % 11) << 3);
    }
    body = payload.substr(before);
    return payload;
}

TEST(HiddenDamage, FileDataThatLooksLikeAnAc3HeaderIsKept) {
    struct Case {
        const char* what;
        PackOptions options;
        std::size_t period;  // payload bytes per PES packet
    };
    PackOptions pes;
    pes.pes = true;
    PackOptions ac3;
    ac3.ac3 = true;
    PackOptions long_pes;
    long_pes.pes_size = 500;
    const Case cases[] = {
        {"PES packets without AC-3 frames", pes, 184 - 9},
        {"PES packets with AC-3 frames", ac3, 184 - 9 - 7},
        {"long PES packets", long_pes, 500},
    };
    for (const Case& k : cases) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(k.what) + ", " + mode.name);
            std::string body;
            const std::string payload = ac3_lookalike_payload("a.bin", k.period, body);
            TempDir dir;
            write_file(dir / "rec.ts", pack_stream(payload, k.options));
            const std::vector<ExtractionEvent> events =
                run_session({dir / "rec.ts"}, dir / "out", mode.options);
            const event::Finished& f = finished_of(events);
            const Tally t = tally(f, {{"a.bin", body}}, dir / "out");
            EXPECT_EQ(t.complete, 1u);
            EXPECT_EQ(t.wrong + t.incomplete, 0u);
        }
    }
}

TEST(HiddenDamage, TheJumpWhereRecordingsJoinIsNoSignalError) {
    TempDir dir;
    // Sizes whose counters do not happen to go on across the join.
    const std::string a = random_bytes(2000, 1);
    const std::string b = random_bytes(4000, 2);
    write_file(dir / "one.ts", pack_stream(record_bytes("a.bin", a)));
    write_file(dir / "two.ts", pack_stream(record_bytes("b.bin", b)));
    const std::vector<ExtractionEvent> events =
        run_session({dir / "one.ts", dir / "two.ts"}, dir / "out");
    const event::Finished& f = finished_of(events);
    EXPECT_EQ(f.source_joins, 1u);
    EXPECT_EQ(f.cc_discontinuities, 0u);
    EXPECT_EQ(tally(f, {{"a.bin", a}, {"b.bin", b}}, dir / "out").complete, 2u);
}

}  // namespace
}  // namespace halvex
