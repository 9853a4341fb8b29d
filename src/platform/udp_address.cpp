// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/udp_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace halvex {

namespace {

// rtp:// names the same: RTP is told datagram by datagram.
constexpr std::string_view kSchemes[] = {"udp://", "rtp://"};
constexpr std::string_view kForm = "udp://[SOURCE@]GROUP:PORT[?interface=NAME]";

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    const std::string s(text);
    in_addr address{};
    if (::inet_pton(AF_INET, s.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

Error bad(std::string_view text, const std::string& what) {
    return Error{std::string(text) + ": " + what + " (the form is " + std::string(kForm) + ")"};
}

}  // namespace

bool UdpAddress::names_udp(std::string_view text) {
    return text.starts_with(kSchemes[0]) || text.starts_with(kSchemes[1]);
}

Result<UdpAddress> UdpAddress::parse(std::string_view text) {
    if (!names_udp(text)) return bad(text, "not a UDP address");
    UdpAddress out;
    out.text = std::string(text);
    // Both schemes are six characters long, so one length strips either.
    std::string_view rest = text.substr(kSchemes[0].size());

    // The option is cut off first, so that a colon or @ in an interface name, as in eth0:1, is not
    // taken for the port separator or the source marker.
    if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
        std::string_view option = rest.substr(query + 1);
        rest = rest.substr(0, query);
        constexpr std::string_view kInterface = "interface=";
        if (!option.starts_with(kInterface) || option.size() == kInterface.size()) {
            return bad(text, "the only option is interface=NAME");
        }
        out.interface = std::string(option.substr(kInterface.size()));
    }
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
        const std::string_view source = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (source.empty()) {
            return bad(text,
                       "an @ comes only after a source address; to listen to any source, "
                       "leave it out: " +
                           std::string(text.substr(0, kSchemes[0].size())) + std::string(rest));
        }
        out.source = parse_ipv4(source);
        if (!out.source) {
            return bad(text, "the source \"" + std::string(source) + "\" is not an IPv4 address");
        }
    }
    // The last colon separates the port; an earlier one stays in the group, where parse_ipv4
    // refuses it.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad(text, "no port");
    const std::string_view group = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    const std::optional<std::uint32_t> group_address = parse_ipv4(group);
    if (!group_address) {
        return bad(text, "\"" + std::string(group) + "\" is not an IPv4 address");
    }
    out.group = *group_address;
    if (out.group == 0xFFFFFFFF) {
        return bad(text,
                   "255.255.255.255 is the broadcast address, and broadcasts are not "
                   "received: give a multicast group, or this machine's own address for "
                   "datagrams sent to it");
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so 5000x is caught by the end
    // check. 70000 fits in unsigned and is caught by the range check, and a number too large for
    // unsigned sets ec. The value is narrowed to 16 bits only after these checks.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
        return bad(text, "the port must be a number from 1 to 65535");
    }
    out.port = static_cast<std::uint16_t>(value);
    if (!out.is_multicast()) {
        if (out.source) {
            return bad(text, "a source (SOURCE@) is given only with a multicast group, and " +
                                 ipv4_text(out.group) + " is not one");
        }
        if (!out.interface.empty()) {
            return bad(text, "an interface is given only with a multicast group; " +
                                 ipv4_text(out.group) +
                                 " is a unicast address, which names its interface itself");
        }
    }
    return out;
}

// Takes the highest byte first: 0xEF010203 gives 239, 1, 2 and 3.
std::string ipv4_text(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace halvex
