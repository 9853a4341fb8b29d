// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network_adapters.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

namespace halvex {

namespace {

// Calls `read(buffer, size)` with a buffer of `first_size` bytes, and again with the size it
// asks for while it answers `too_small`; the buffer on success (0), none on any other answer.
template <class Read>
std::optional<std::vector<unsigned char>> read_grown(ULONG first_size, ULONG too_small, Read read) {
    std::vector<unsigned char> buffer;
    ULONG size = first_size;
    for (;;) {
        // The allocation's alignment suits the structures the call writes.
        buffer.assign(size, 0);
        // `asked` goes in as the capacity on offer and comes back as the size the call wants,
        // while `size` keeps the old capacity for the comparison below.
        ULONG asked = size;
        const ULONG rc = read(buffer.data(), &asked);
        if (rc == 0) return buffer;
        // A retry must be strictly larger than the last attempt, otherwise the same call could
        // repeat forever. With 15000 offered and 18000 asked for, the next round allocates 18000;
        // if the data has grown again by then, the loop simply goes round once more.
        if (rc != too_small || asked <= size) return std::nullopt;
        size = asked;
    }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_default_route_interfaces() {
    const std::optional<std::vector<unsigned char>> buffer =
        read_grown(60, ERROR_INSUFFICIENT_BUFFER, [](unsigned char* data, ULONG* size) {
            return ::GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(data), size, FALSE);
        });
    if (!buffer) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer->data());
    std::vector<std::uint32_t> interfaces;
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if (table->table[i].dwForwardDest == 0)
            interfaces.push_back(table->table[i].dwForwardIfIndex);
    return interfaces;
}

// The system writes a linked list whose nodes and socket addresses point into `buffer`, so
// everything needed is copied into records before the buffer is freed on return. List order is
// kept, because select_lan_ipv4 takes the first match.
std::optional<std::vector<AdapterRecord>> read_adapters() {
    const std::optional<std::vector<unsigned char>> buffer =
        read_grown(15000, ERROR_BUFFER_OVERFLOW, [](unsigned char* data, ULONG* size) {
            return ::GetAdaptersAddresses(AF_INET, 0, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(data), size);
        });
    if (!buffer) return std::nullopt;
    std::vector<AdapterRecord> adapters;
    for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data());
         adapter != nullptr; adapter = adapter->Next) {
        AdapterRecord record{adapter->IfIndex, {}};
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr) continue;
            UnicastAddress entry;
            if (address->sa_family == AF_INET) {
                entry.family = UnicastAddress::kIpv4;
                std::memcpy(entry.bytes.data(),
                            &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
            } else if (address->sa_family == AF_INET6) {
                entry.family = UnicastAddress::kIpv6;
                std::memcpy(entry.bytes.data(),
                            &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
            } else {
                continue;
            }
            record.unicast.push_back(entry);
        }
        // An adapter without a usable address is still recorded, with an empty `unicast` list.
        adapters.push_back(std::move(record));
    }
    return adapters;
}

}  // namespace halvex
