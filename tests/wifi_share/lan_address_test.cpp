// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/lan_address.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <optional>
#include <string>
#include <vector>

namespace halvex {
namespace {

using A = UnicastAddress;

// Checks how one IPv4 address for the local network is picked from adapter records and the
// interface indexes of the default routes. The table test feeds hand-built records to
// select_lan_ipv4, so its result does not depend on the machine it runs on. The second test reads
// the real adapters and routes, and checks that lan_ipv4_address gives the same answer as the
// selection run on those readings.
const A kIpv6Global = A::ipv6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});

A other_family() {
    A a;
    a.family = 17;  // a link-layer entry
    return a;
}

TEST(SelectLanIpv4, FollowsAdapterOrderAndUnicastOrder) {
    const struct {
        const char* what;
        std::vector<std::uint32_t> routes;
        std::vector<AdapterRecord> adapters;
        std::optional<std::string> expected;
    } cases[] = {
        {"no default route",
         {},
         {{1, {A::ipv4(127, 0, 0, 1)}}, {4, {A::ipv4(192, 168, 1, 20)}}},
         std::nullopt},
        {"one Wi-Fi adapter",
         {4},
         {{1, {A::ipv4(127, 0, 0, 1)}}, {4, {A::ipv4(192, 168, 1, 20)}}},
         "192.168.1.20"},
        {"adapter order wins over route order",
         {9, 4},
         {{4, {A::ipv4(192, 168, 1, 20)}}, {9, {A::ipv4(10, 8, 0, 2)}}},
         "192.168.1.20"},
        {"the VPN listed first wins",
         {4, 9},
         {{9, {A::ipv4(10, 8, 0, 2)}}, {4, {A::ipv4(192, 168, 1, 20)}}},
         "10.8.0.2"},
        {"first of two IPv4 addresses",
         {4},
         {{4, {A::ipv4(192, 168, 1, 21), A::ipv4(192, 168, 1, 20)}}},
         "192.168.1.21"},
        {"route to an unknown interface is ignored",
         {77},
         {{4, {A::ipv4(192, 168, 1, 20)}}},
         std::nullopt},
        {"adapter without IPv4 is passed over",
         {3, 4},
         {{3, {kIpv6Global}}, {4, {kIpv6Global, other_family(), A{}, A::ipv4(172, 16, 0, 9)}}},
         "172.16.0.9"},
        {"IPv6 never wins", {3}, {{3, {kIpv6Global}}}, std::nullopt},
        {"duplicate route rows", {4, 4, 4}, {{4, {A::ipv4(192, 168, 1, 20)}}}, "192.168.1.20"},
        {"no adapters", {4}, {}, std::nullopt},
        {"no leading zeros", {2}, {{2, {A::ipv4(10, 0, 7, 255)}}}, "10.0.7.255"},
        {"zero address", {2}, {{2, {A::ipv4(0, 0, 0, 0)}}}, "0.0.0.0"},
    };
    // Routes only say which interfaces qualify; the order comes from the adapters and then from
    // their addresses. With routes {9, 4} and adapters 4 and 9, adapter 4 is met first and gives
    // 192.168.1.20.
    for (const auto& c : cases)
        EXPECT_EQ(select_lan_ipv4(c.routes, c.adapters), c.expected) << c.what;
}

TEST(LanAddressReads, SeeTheLoopbackAdapterAndAgreeWithTheSelection) {
    const std::optional<std::vector<AdapterRecord>> adapters = read_adapters();
    ASSERT_TRUE(adapters.has_value());
    const std::uint32_t loopback = ::if_nametoindex("lo");
    // if_nametoindex returns 0 when no interface has that name, so 0 must be ruled out before it
    // is compared with adapter indexes.
    ASSERT_NE(loopback, 0u);
    bool found = false;
    for (const AdapterRecord& adapter : *adapters) {
        if (adapter.if_index != loopback) continue;
        for (const UnicastAddress& a : adapter.unicast) {
            if (a.family == A::kIpv4 && a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 &&
                a.bytes[3] == 1) {
                found = true;
            }
        }
    }
    EXPECT_TRUE(found);

    const std::optional<std::vector<std::uint32_t>> routes = read_default_route_interfaces();
    ASSERT_TRUE(routes.has_value());
    // The call takes its own readings, so the two sides agree as long as the network setup stays
    // the same between them.
    EXPECT_EQ(lan_ipv4_address(), select_lan_ipv4(*routes, *adapters));
}

}  // namespace
}  // namespace halvex
