// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network_adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "platform/file_handle.h"

namespace halvex {

namespace {

// An alias label such as "eth0:1" names the interface "eth0".
std::uint32_t interface_index(const char* name) {
    std::string base(name);
    if (const std::size_t colon = base.find(':'); colon != std::string::npos) base.resize(colon);
    return ::if_nametoindex(base.c_str());
}

struct IfaddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::optional<std::vector<std::uint32_t>> read_default_route_interfaces() {
    // The kernel's main IPv4 routing table: a header line, then "Iface Destination ...",
    // the destination as 8 hexadecimal digits.
    const Result<std::string> text = read_file("/proc/net/route");
    if (!text) return std::nullopt;
    std::istringstream table(*text);
    std::string line;
    if (!std::getline(table, line)) return std::nullopt;
    std::vector<std::uint32_t> interfaces;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (!(fields >> name >> destination)) continue;
        if (destination.size() != 8 || destination.find_first_not_of('0') != std::string::npos)
            continue;
        // An interface that has gone since the table was read has index 0, which no
        // adapter carries.
        interfaces.push_back(interface_index(name.c_str()));
    }
    return interfaces;
}

std::optional<std::vector<AdapterRecord>> read_adapters() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

    // getifaddrs lists one entry per interface and address: the interfaces themselves first,
    // in index order, then their addresses. Grouping by interface index in order of first
    // appearance gives the adapters in the system's order.
    std::vector<AdapterRecord> adapters;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        const std::uint32_t index = interface_index(entry->ifa_name);
        if (index == 0) continue;
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const AdapterRecord& a) { return a.if_index == index; });
        if (adapter == adapters.end()) {
            adapters.push_back({index, {}});
            adapter = adapters.end() - 1;
        }
        const sockaddr* address = entry->ifa_addr;
        if (address == nullptr) continue;
        if (address->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            UnicastAddress unicast;
            unicast.family = UnicastAddress::kIpv4;
            std::memcpy(unicast.bytes.data(), &in->sin_addr, 4);
            adapter->unicast.push_back(unicast);
        } else if (address->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
            UnicastAddress unicast;
            unicast.family = UnicastAddress::kIpv6;
            std::memcpy(unicast.bytes.data(), &in6->sin6_addr, 16);
            adapter->unicast.push_back(unicast);
        }
    }
    return adapters;
}

}  // namespace halvex
