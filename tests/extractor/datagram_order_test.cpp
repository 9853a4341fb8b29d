// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/datagram_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Clock = DatagramOrder::Clock;

// A datagram of `packets` packets of PID 0x1982 whose counters go on from `first_cc`, each
// filled with `fill`: the counters of datagram n of a stream start at 3n.
std::string datagram(unsigned first_cc, unsigned packets = 3, char fill = 'x') {
    std::string d;
    for (unsigned i = 0; i < packets; ++i) {
        std::string p(188, fill);
        p[0] = 0x47;
        p[1] = 0x19;
        p[2] = static_cast<char>(0x82);
        p[3] = static_cast<char>(0x10 | ((first_cc + i) & 0x0F));
        d += p;
    }
    return d;
}

// Datagram n of a stream, tagged so that it can be told apart in the output.
std::string nth(unsigned n) {
    return datagram(3 * n, 3, static_cast<char>('A' + n % 26));
}

// What a receiver passes on of datagrams arriving in `order` (numbers of nth(); with RTP,
// their sequence numbers too), `gap` apart, as tags.
struct Outcome {
    std::string tags;
    DatagramOrderStats stats;
};

Outcome receive(const std::vector<unsigned>& order, bool rtp, Clock::duration gap = 1ms) {
    DatagramOrder o;
    Outcome out;
    Clock::time_point now{};
    auto take_due = [&](bool drain) {
        while (auto d = o.next(now, drain)) out.tags += static_cast<char>((*d)[5]);
    };
    for (const unsigned n : order) {
        take_due(false);
        const std::string bytes = nth(n);
        DatagramPayload p{{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                          rtp ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(n + 65530))
                              : std::nullopt};
        o.push(p, now);
        now += gap;
    }
    take_due(true);
    out.stats = o.stats();
    return out;
}

TEST(DatagramOrder, PutsDatagramsBackInOrder) {
    struct Case {
        const char* what;
        std::vector<unsigned> order;
        bool rtp;
        std::string tags;
        DatagramOrderStats stats;  // missing, late, duplicates, reordered
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, false, "ABCD", {}},
        {"swapped", {0, 2, 1, 3}, false, "ABCD", {0, 0, 0, 1}},
        {"sent twice", {0, 1, 1, 2}, false, "ABC", {0, 0, 1, 0}},
        {"sent twice, later", {0, 1, 2, 1, 3}, false, "ABCD", {0, 0, 1, 0}},
        {"lost", {0, 1, 3, 4}, false, "ABDE", {}},
        {"RTP in order across the wrap", {0, 1, 2, 3, 4, 5, 6, 7}, true, "ABCDEFGH", {}},
        {"RTP swapped", {0, 2, 1, 3}, true, "ABCD", {0, 0, 0, 1}},
        {"RTP three places late", {0, 2, 3, 4, 1, 5}, true, "ABCDEF", {0, 0, 0, 1}},
        {"RTP sent twice", {0, 1, 1, 2, 2, 3}, true, "ABCD", {0, 0, 2, 0}},
        {"RTP lost", {0, 1, 3, 4}, true, "ABDE", {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = receive(c.order, c.rtp);
        EXPECT_EQ(out.tags, c.tags);
        EXPECT_EQ(out.stats.missing, c.stats.missing);
        EXPECT_EQ(out.stats.late, c.stats.late);
        EXPECT_EQ(out.stats.duplicates, c.stats.duplicates);
        EXPECT_EQ(out.stats.reordered, c.stats.reordered);
    }
}

TEST(DatagramOrder, GivesUpOnMissingDatagramsAfterAWhile) {
    // 1 is missing: after 50 ms the others go on without it, and when it comes after all
    // it is late.
    std::vector<unsigned> order = {0};
    for (unsigned n = 2; n < 40; ++n) order.push_back(n);
    order.push_back(1);
    const Outcome out = receive(order, true, 5ms);
    EXPECT_EQ(out.tags.substr(0, 3), "ACD");
    EXPECT_EQ(out.stats.missing, 0u);
    EXPECT_EQ(out.stats.late, 1u);
    // Too far ahead to wait: 1 is given up at once.
    const Outcome ahead = receive({0, 2, 100, 1}, true);
    EXPECT_EQ(ahead.tags, std::string("AC") + static_cast<char>('A' + 100 % 26));
    EXPECT_EQ(ahead.stats.missing, 97u);
    EXPECT_EQ(ahead.stats.late, 1u);
}

TEST(DatagramOrder, KeepsRepeatedContentThatGoesOnFromTheLast) {
    // A file of constant bytes: with 16 packets per four datagrams... datagrams whose bytes
    // repeat exactly, counters included, are new data as long as they go on from the last.
    DatagramOrder o;
    Clock::time_point now{};
    std::size_t passed = 0;
    for (unsigned n = 0; n < 40; ++n) {
        while (o.next(now)) ++passed;
        const std::string bytes = datagram(4 * n, 4, '\0');  // repeats every 4 datagrams
        o.push({{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, std::nullopt},
               now);
        now += 1ms;
    }
    while (o.next(now, true)) ++passed;
    EXPECT_EQ(passed, 40u);
    EXPECT_EQ(o.stats().duplicates, 0u);
}

TEST(DatagramOrder, PlainAndRtpFormsAreTold) {
    const std::string ts = datagram(0, 2);
    auto of = [](const std::string& bytes) {
        return DatagramPayload::of(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    std::string rtp = std::string("\x80\x21\x00\x07", 4) + std::string(8, '\0') + ts;
    ASSERT_TRUE(of(rtp));
    EXPECT_EQ(of(rtp)->rtp_sequence, 7);
    EXPECT_EQ(of(rtp)->ts.size(), ts.size());
    std::string dynamic = rtp;
    dynamic[1] = 96;
    EXPECT_TRUE(of(dynamic));
    std::string other_type = rtp;
    other_type[1] = 14;  // MPEG audio
    EXPECT_FALSE(of(other_type));
    std::string not_whole = rtp.substr(0, rtp.size() - 1);
    EXPECT_FALSE(of(not_whole));
    std::string random = std::string("\x80\x21\x00\x07", 4) + std::string(8 + 376, '\x55');
    EXPECT_FALSE(of(random));
    // 192-byte packets: a 4-byte prefix before each.
    std::string prefixed;
    for (std::size_t at = 0; at < ts.size(); at += 188)
        prefixed += "\x01\x02\x03\x04" + ts.substr(at, 188);
    ASSERT_TRUE(of(prefixed));
    EXPECT_FALSE(of(prefixed)->rtp_sequence);
    ASSERT_TRUE(of(std::string("\x80\x21\x00\x07", 4) + std::string(8, '\0') + prefixed));
}

}  // namespace
}  // namespace halvex
