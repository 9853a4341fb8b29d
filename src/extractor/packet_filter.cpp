// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/packet_filter.h"

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

// What the first bytes of a unit-start payload say so far.
struct HeadVerdict {
    enum Kind { kNeedMore, kNotHeader, kHeader } kind = kNeedMore;
    std::size_t length = 0;  // of the whole header, for kHeader
    bool private_stream_1 = false;
};

// Judges the first `fill` bytes of a payload that opens a PES packet, as the fast path of
// filter_packet does when they are all in one packet.
HeadVerdict judge_head(const std::uint8_t* h, std::size_t fill) {
    static constexpr std::uint8_t kPrefix[3] = {0x00, 0x00, 0x01};
    for (std::size_t i = 0; i < std::min<std::size_t>(fill, 3); ++i) {
        if (h[i] != kPrefix[i]) return {HeadVerdict::kNotHeader};
    }
    if (fill < 4) return {};
    const std::uint8_t stream_id = h[3];
    if (stream_id != 0xBD) {
        switch (kPesForms[stream_id]) {
            case PesForm::kNotPes:
                return {HeadVerdict::kNotHeader};
            case PesForm::kBare:
                return {HeadVerdict::kHeader, 6};
            case PesForm::kOptionalHeader:
                if (fill >= 7 && (h[6] & 0xC0) != 0x80) return {HeadVerdict::kNotHeader};
                break;
        }
    }
    if (fill < 9) return {};
    return {HeadVerdict::kHeader, 9 + std::size_t{h[8]}, stream_id == 0xBD};
}

// Removes `length` header bytes of which `had` came before `payload`; what is left of the
// header is carried on to the next packets.
FilteredPayload remove_header(std::span<const std::uint8_t> payload, std::size_t had,
                              const HeadVerdict& verdict, PesHeaderCarry& carry,
                              FilteredPayload out) {
    const std::size_t rest = verdict.length - had;
    if (rest > payload.size()) {
        carry.skip = static_cast<std::uint16_t>(rest - payload.size());
        carry.data_start_next = verdict.private_stream_1;
        return out;
    }
    out.payload = payload.subspan(rest);
    if (out.payload.empty()) {
        carry.data_start_next = verdict.private_stream_1;
    } else {
        out.data_start = verdict.private_stream_1;
    }
    return out;
}

}  // namespace

FilteredPayload begin_split_pes_header(const TsPacket& packet, std::size_t offset,
                                       PesHeaderCarry& carry, FilteredPayload out) {
    const std::span<const std::uint8_t> payload = packet.bytes().subspan(offset);
    out.payload = packet.bytes().subspan(TsPacket::kSize);  // nothing, unless found otherwise
    const HeadVerdict verdict = judge_head(payload.data(), payload.size());
    switch (verdict.kind) {
        case HeadVerdict::kNotHeader:
            out.payload = payload;
            return out;
        case HeadVerdict::kHeader:
            return remove_header(payload, 0, verdict, carry, out);
        case HeadVerdict::kNeedMore:
            std::memcpy(carry.head.data(), payload.data(), payload.size());
            carry.head_fill = static_cast<std::uint8_t>(payload.size());
            return out;
    }
    return out;
}

FilteredPayload continue_pes_header(const TsPacket& packet, std::size_t offset,
                                    PesHeaderCarry& carry, FilteredPayload out) {
    std::span<const std::uint8_t> payload = packet.bytes().subspan(offset);
    out.payload = packet.bytes().subspan(TsPacket::kSize);  // nothing, unless found otherwise
    if (carry.head_fill > 0) {
        const std::size_t had = carry.head_fill;
        std::array<std::uint8_t, 9> head = carry.head;
        const std::size_t take = std::min(head.size() - had, payload.size());
        std::memcpy(head.data() + had, payload.data(), take);
        const HeadVerdict verdict = judge_head(head.data(), had + take);
        switch (verdict.kind) {
            case HeadVerdict::kNotHeader:
                // The bytes held were data after all: they go on before this payload.
                carry.head_fill = 0;
                out.carried = std::span<const std::uint8_t>(carry.head.data(), had);
                out.payload = payload;
                return out;
            case HeadVerdict::kHeader:
                carry.head_fill = 0;
                return remove_header(payload, had, verdict, carry, out);
            case HeadVerdict::kNeedMore:
                carry.head = head;
                carry.head_fill = static_cast<std::uint8_t>(had + take);
                return out;
        }
    }
    if (carry.skip > 0) {
        const std::size_t k = std::min<std::size_t>(carry.skip, payload.size());
        carry.skip = static_cast<std::uint16_t>(carry.skip - k);
        payload = payload.subspan(k);
        if (carry.skip > 0) return out;
    }
    out.payload = payload;
    if (!payload.empty() && carry.data_start_next) {
        out.data_start = true;
        carry.data_start_next = false;
    }
    return out;
}

}  // namespace halvex
