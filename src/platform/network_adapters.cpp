// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network_adapters.h"

namespace halvex {

// Builds addresses from raw octets in written order, so ipv4(192, 168, 0, 1) stores 192 in
// bytes[0]; the twelve bytes after an IPv4 address keep their zero default.
UnicastAddress UnicastAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                    std::uint8_t d) {
    UnicastAddress address;
    address.family = UnicastAddress::kIpv4;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

UnicastAddress UnicastAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
    UnicastAddress address;
    address.family = UnicastAddress::kIpv6;
    address.bytes = bytes;
    return address;
}

}  // namespace halvex
