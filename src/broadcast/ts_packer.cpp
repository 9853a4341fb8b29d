// SPDX-License-Identifier: GPL-3.0-or-later
#include "broadcast/ts_packer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace halvex {

namespace {

// Cuts a byte stream into transport stream packets for one service and can damage them on purpose.
// payload() queues bytes in pending_; for each packet, packet_capacity gives the room, next_room
// may shrink it, and emit_next has emit_service_packet build the packet. That step also decides on
// loss, errors, duplicates and order, before emit_packet adds the framing and collects the result
// in block_ for flush. finish() must come last, because the tail, a held packet and the last block
// wait for it. The random choices share rng_, so adding or moving a draw changes those after it.
constexpr std::size_t kPacket = 188;
constexpr std::size_t kBlock = 4 * 1024 * 1024;
constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::uint16_t kPmtPid = 0x1000;
constexpr std::uint16_t kFillerPid = 0x0100;
constexpr std::uint64_t kPsiInterval = 4000;  // packets between PAT/PMT repetitions
constexpr std::size_t kPesHeader = 9;
// The nine fixed bytes plus five of PTS, matching the length byte 0x05 in the header arrays below.
constexpr std::size_t kPesHeaderWithPts = 14;
constexpr std::size_t kPcrField = 8;  // adaptation_field_length, flags, 6 bytes of PCR
constexpr std::size_t kAc3Header = 7;

// An afc of 1 means payload only, 3 an adaptation field followed by payload. PID 0x1000 with
// unit_start gives 0x50 0x00 in bytes 1 and 2. Counters may run past 15, as only their low four
// bits are used.
void put_header(std::uint8_t* p, std::uint16_t pid, bool unit_start, unsigned afc,
                std::uint8_t cc) {
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = static_cast<std::uint8_t>((afc << 4) | (cc & 0x0F));
}

// A PSI section in a packet of its own: pointer field, section, CRC, 0xFF stuffing.
void psi_packet(std::uint8_t* p, std::uint16_t pid, std::uint8_t cc,
                std::span<const std::uint8_t> section) {
    std::memset(p, 0xFF, kPacket);
    put_header(p, pid, true, 1, cc);
    p[4] = 0;  // pointer_field
    std::memcpy(p + 5, section.data(), section.size());
    // The CRC covers the section from its first byte, without the pointer field. The length inside
    // the section already counts these four bytes: the PAT's 12 bytes plus 4 are 3 + 13.
    const std::uint32_t crc = mpeg_crc32(section);
    std::uint8_t* c = p + 5 + section.size();
    c[0] = static_cast<std::uint8_t>(crc >> 24);
    c[1] = static_cast<std::uint8_t>(crc >> 16);
    c[2] = static_cast<std::uint8_t>(crc >> 8);
    c[3] = static_cast<std::uint8_t>(crc);
}

// Where the payload of a packet built here begins.
std::size_t payload_start(const std::array<std::uint8_t, kPacket>& p) {
    // The length byte does not count itself, hence 5: a length of 9 puts the payload at 14. A PES
    // header counts as payload here.
    return (p[3] & 0x20) != 0 ? 5 + std::size_t{p[4]} : 4;
}

}  // namespace

// Highest bit first, starting from all ones and with no final inversion, so running it over a
// section together with its stored CRC gives 0.
std::uint32_t mpeg_crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= std::uint32_t{b} << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

TsPacker::TsPacker(PackOptions options, Output out)
    : options_(options), out_(std::move(out)), rng_(options.seed) {
    // Garbage comes before the first packet and is not aligned to the packet size. The tables
    // follow at once, so a stream without payload still has them.
    std::vector<std::uint8_t> garbage(options_.garbage);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(rng_());
    block_.insert(block_.end(), garbage.begin(), garbage.end());
    emit_psi();
}

// In this form each service packet is a complete PES packet of its own; a non-zero pes_size
// selects long PES packets instead, even with ac3.
bool TsPacker::pes_form() const {
    return (options_.pes || options_.ac3) && options_.pes_size == 0;
}

// The most payload a packet can take: 184 bytes plain, 175 with a PES header, 168 with the AC-3
// header as well. Long PES headers and PCR are left to packet_capacity.
std::size_t TsPacker::chunk_capacity() const {
    std::size_t capacity = kPacket - 4;
    if (pes_form()) capacity -= kPesHeader;
    if (options_.ac3 && options_.pes_size == 0) capacity -= kAc3Header;
    return capacity;
}

// Both packet_capacity and emit_service_packet ask this before service_packets_ advances, so they
// agree. With pcr_every at 10, packets 0, 10 and 20 carry one.
bool TsPacker::carries_pcr() const {
    return options_.pcr_every > 0 && service_packets_ % options_.pcr_every == 0;
}

std::size_t TsPacker::packet_capacity() const {
    std::size_t capacity = chunk_capacity();
    // A packet that opens a long PES packet and carries a PCR has 184 - 14 - 8 = 162 bytes left.
    if (options_.pes_size > 0 && pes_left_ == 0) capacity -= kPesHeaderWithPts;
    capacity -= header_rest_.size();
    if (carries_pcr()) capacity -= kPcrField;
    return capacity;
}

std::size_t TsPacker::next_chunk(std::size_t capacity) {
    std::size_t chunk = std::min(capacity, pending_.size() - pending_begin_);
    // A chunk stops at the end of the PES packet, so the next header starts a packet. A pes_size
    // of 1000 without PCR goes out as 170, four times 184, then 94.
    if (options_.pes_size > 0)
        chunk = std::min(chunk, pes_left_ == 0 ? options_.pes_size : pes_left_);
    return chunk;
}

// Returns the payload room after a random adaptation field. A negative result means the field also
// eats into the PES header: room 170 and a draw of 180 give -11.
std::ptrdiff_t TsPacker::next_room(std::size_t capacity) {
    const auto room = static_cast<std::ptrdiff_t>(capacity);
    if (options_.adaptation <= 0) return room;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(rng_) >= options_.adaptation) return room;
    const std::size_t most = std::clamp<std::size_t>(options_.adaptation_max, 1, 183);
    const std::ptrdiff_t left = room - 1 - static_cast<std::ptrdiff_t>(rng_() % most);
    // Only a packet that opens a long PES packet can give its header's end to the next;
    // every other packet keeps at least a byte of payload (a packet without payload would
    // still advance the continuity counter).
    const bool opens_pes = options_.pes_size > 0 && pes_left_ == 0;
    // The floor is -13, which still leaves one of the 14 header bytes in the packet.
    if (opens_pes) return std::max<std::ptrdiff_t>(left, 1 - std::ptrdiff_t{kPesHeaderWithPts});
    // The rest of a split header is payload in itself, so such a packet may take no queued bytes.
    return std::max<std::ptrdiff_t>(left, header_rest_.empty() ? 1 : 0);
}

void TsPacker::emit_next(std::ptrdiff_t room, std::size_t capacity) {
    if (room >= 0) {
        emit_service_packet(next_chunk(static_cast<std::size_t>(room)), capacity);
        return;
    }
    // The header does not fit: this packet carries its first bytes, the next the rest.
    const std::uint8_t header[kPesHeaderWithPts] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80,
                                                    0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
    // A room of -11 leaves 3 header bytes here and 11 for header_rest_. The capacity passed on
    // stays the full one, and emit_service_packet turns the difference into stuffing.
    const std::size_t fits = static_cast<std::size_t>(std::ptrdiff_t{kPesHeaderWithPts} + room);
    split_header_ = fits;
    emit_service_packet(0, capacity);
    split_header_ = 0;
    header_rest_.assign(header + fits, header + kPesHeaderWithPts);
}

void TsPacker::emit_packet(const std::uint8_t* packet) {
    // The block takes 64 KiB first and its whole 4 MiB only for a longer stream: a short
    // recording (a test's, a fuzz input's) stays small.
    constexpr std::size_t kMaxStride = 204;
    if (block_.capacity() - block_.size() < kMaxStride) {
        // The margin lets the block run past kBlock, since fullness is checked only between
        // service packets.
        block_.reserve(block_.capacity() < kFirstBlock ? kFirstBlock : kBlock + 2 * kMaxStride);
    }
    if (options_.packet_size == 192) {
        // The counter goes up by one per packet and keeps 30 bits, leaving the top two bits of the
        // prefix clear.
        const std::uint32_t t = timestamp_++ & 0x3FFFFFFF;
        const std::uint8_t prefix[4] = {
            static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
            static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)};
        block_.insert(block_.end(), prefix, prefix + 4);
    }
    block_.insert(block_.end(), packet, packet + kPacket);
    if (options_.packet_size == 204) block_.insert(block_.end(), 16, 0x00);
    ++packets_since_psi_;
}

void TsPacker::emit_psi() {
    std::array<std::uint8_t, kPacket> p;
    const std::uint8_t pat[] = {0x00,
                                0xB0,
                                13,
                                0x00,
                                0x01,
                                0xC1,
                                0x00,
                                0x00,
                                0x00,
                                0x01,
                                static_cast<std::uint8_t>(0xE0 | (kPmtPid >> 8)),
                                static_cast<std::uint8_t>(kPmtPid & 0xFF)};
    psi_packet(p.data(), 0, cc_pat_++, pat);
    emit_packet(p.data());
    const std::uint16_t pid = options_.pid;
    const std::uint8_t stream_type = 0x06;  // PES packets with private data
    const std::uint8_t pmt[] = {0x02,
                                0xB0,
                                18,
                                0x00,
                                0x01,
                                0xC1,
                                0x00,
                                0x00,
                                0xFF,
                                0xFF,
                                0xF0,
                                0x00,
                                stream_type,
                                static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                                static_cast<std::uint8_t>(pid & 0xFF),
                                0xF0,
                                0x00};
    psi_packet(p.data(), kPmtPid, cc_pmt_++, pmt);
    emit_packet(p.data());
    // Reset last, because the two tables were themselves counted by emit_packet.
    packets_since_psi_ = 0;
}

void TsPacker::emit_filler() {
    std::array<std::uint8_t, kPacket> p;
    put_header(p.data(), kFillerPid, false, 1, cc_filler_++);
    for (std::size_t i = 4; i < kPacket; i += 8) {
        const std::uint64_t r = rng_();
        std::memcpy(p.data() + i, &r, std::min<std::size_t>(8, kPacket - i));
    }
    emit_packet(p.data());
}

// Packs `take` payload bytes (at most `capacity`) into one service packet, padding a short
// one with adaptation-field stuffing, then applies the seeded damage.
void TsPacker::emit_service_packet(std::size_t take, std::size_t capacity) {
    // A header cut short leaves the rest of its room to the adaptation field.
    if (split_header_ > 0) capacity += kPesHeaderWithPts - split_header_;
    std::array<std::uint8_t, kPacket> p;
    const bool long_pes_start = options_.pes_size > 0 && pes_left_ == 0;
    const bool pes = pes_form() || long_pes_start;
    std::size_t at = 4;
    // The counter advances before any loss is decided, so a dropped packet leaves a gap in the
    // numbering, and a duplicate repeats its number.
    const std::uint8_t cc = cc_service_;
    cc_service_ = (cc_service_ + 1) & 0x0F;
    if (carries_pcr()) {
        // adaptation_field_length, PCR_flag, then program_clock_reference_base (33 bits),
        // 6 reserved bits and the extension (ISO/IEC 13818-1, 2.4.3.4), then stuffing.
        const std::uint64_t base = service_packets_ * 300;
        put_header(p.data(), options_.pid, pes, 3, cc);
        // Seven bytes for flags and PCR plus the stuffing; with none, the payload starts at 12.
        p[4] = static_cast<std::uint8_t>(kPcrField - 1 + capacity - take);
        p[5] = 0x10;
        p[6] = static_cast<std::uint8_t>(base >> 25);
        p[7] = static_cast<std::uint8_t>(base >> 17);
        p[8] = static_cast<std::uint8_t>(base >> 9);
        p[9] = static_cast<std::uint8_t>(base >> 1);
        p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E);
        p[11] = 0x00;
        std::memset(p.data() + 12, 0xFF, capacity - take);
        at = 4 + kPcrField + capacity - take;
    } else if (take < capacity) {
        // With capacity 184, taking 100 gives a length of 83 and a payload start of 88. Taking 183
        // gives length 0: the length byte alone fills the gap, with no flags byte.
        const std::size_t af_length = capacity - take - 1;  // the length byte itself is the 1
        put_header(p.data(), options_.pid, pes, 3, cc);
        p[4] = static_cast<std::uint8_t>(af_length);
        if (af_length > 0) {
            p[5] = 0x00;  // no flags: in particular no discontinuity_indicator
            std::memset(p.data() + 6, 0xFF, af_length - 1);
        }
        at = 5 + af_length;
    } else {
        put_header(p.data(), options_.pid, pes, 1, cc);
    }
    if (long_pes_start) {
        // PES_packet_length 0 (unbounded), '10' marker bits, PTS only, a PTS of 0; all of it
        // here, or as much as the adaptation field leaves room for.
        const std::uint8_t header[kPesHeaderWithPts] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80,
                                                        0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
        const std::size_t here = split_header_ > 0 ? split_header_ : kPesHeaderWithPts;
        std::memcpy(p.data() + at, header, here);
        at += here;
        pes_left_ = options_.pes_size;
    } else if (!header_rest_.empty()) {
        std::memcpy(p.data() + at, header_rest_.data(), header_rest_.size());
        at += header_rest_.size();
        header_rest_.clear();
    } else if (pes) {
        // The length counts what follows its own field: three more header bytes, the AC-3 header
        // and the payload. A full AC-3 packet gives 3 + 7 + 168 = 178.
        const std::size_t pes_length = 3 + (options_.ac3 ? kAc3Header : 0) + take;
        const std::uint8_t header[kPesHeader] = {0x00,
                                                 0x00,
                                                 0x01,
                                                 0xBD,
                                                 static_cast<std::uint8_t>(pes_length >> 8),
                                                 static_cast<std::uint8_t>(pes_length & 0xFF),
                                                 0x80,
                                                 0x00,
                                                 0x00};
        std::memcpy(p.data() + at, header, kPesHeader);
        at += kPesHeader;
        if (options_.ac3) {
            const std::uint8_t sync[kAc3Header] = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0x00};
            std::memcpy(p.data() + at, sync, kAc3Header);
            at += kAc3Header;
        }
    }
    // Each branch above leaves at + take equal to 188, so the copy ends exactly at the packet's
    // end.
    std::memcpy(p.data() + at, pending_.data() + pending_begin_, take);
    pending_begin_ += take;
    if (options_.flip_bits > 0 && take > 0) {
        std::uniform_real_distribution<double> flip(0.0, 1.0);
        if (flip(rng_) < options_.flip_bits) {
            for (std::uint64_t n = 1 + rng_() % 3; n > 0; --n) {
                // Bits are drawn from the queued payload alone, so packet and PES headers stay
                // intact and nothing marks the change. Bit 19 is bit 3 of the third byte.
                const std::uint64_t bit = rng_() % (take * 8);
                p[at + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    }
    // Lost packets count too, which keeps the PCR spacing independent of damage.
    ++service_packets_;
    if (options_.pes_size > 0) pes_left_ -= take;

    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const bool damage =
        options_.lose > 0 || options_.duplicate > 0 || options_.corrupt > 0 || options_.flag > 0;
    if (burst_left_ == 0 && options_.burst > 0 && chance(rng_) < options_.burst) {
        burst_left_ = 1 + static_cast<unsigned>(rng_() % std::max(options_.burst_max, 1u));
    }
    if (burst_left_ == 0 && options_.cut > 0 && chance(rng_) < options_.cut) {
        // Cuts of 16, 32 or 48 packets bring the four-bit continuity counter back to the value
        // expected next, so the numbering does not show them.
        burst_left_ = 16 * (1 + static_cast<unsigned>(rng_() % 3));
    }
    if (burst_left_ > 0) {
        --burst_left_;
        missing_since_intact_ = true;
        // Returning here also skips the filler, the table check and the release of a held packet.
        return;
    }
    if (damage && options_.lose > 0 && chance(rng_) < options_.lose) {
        missing_since_intact_ = true;
        return;
    }
    bool corrupt = damage && options_.corrupt > 0 && chance(rng_) < options_.corrupt;
    if (corrupt) p[0] = 0x00;
    if (!corrupt && options_.flag > 0 && chance(rng_) < options_.flag) {
        // transport_error_indicator, and bits flipped where the payload lies.
        p[1] |= 0x80;
        const std::size_t first = payload_start(p);
        for (std::uint64_t flips = 1 + rng_() % 3; flips > 0 && first < kPacket; --flips) {
            const std::size_t bit_at = first + static_cast<std::size_t>(rng_() % (kPacket - first));
            p[bit_at] ^= static_cast<std::uint8_t>(1u << (rng_() % 8));
        }
        ++delivered_.flagged;
        corrupt = true;  // delivered, but not intact
    }
    const bool twice = damage && options_.duplicate > 0 && chance(rng_) < options_.duplicate;
    if (options_.reorder > 0 && held_packet_.empty() && chance(rng_) < options_.reorder) {
        held_packet_.assign(p.begin(), p.end());  // sent after the next service packet
    } else {
        emit_packet(p.data());
        if (twice) emit_packet(p.data());
        // The held packet follows the current one, so 1, 2, 3 becomes 2, 1, 3. If the next packets
        // are lost, it waits for the first one delivered.
        if (!held_packet_.empty()) {
            emit_packet(held_packet_.data());
            held_packet_.clear();
        }
    }
    if (corrupt) {
        missing_since_intact_ = true;
    } else {
        // A run of missing packets counts as one gap, when the next intact packet arrives. Losses
        // before the first intact packet are not counted.
        if (missing_since_intact_ && delivered_.packets > 0) ++delivered_.gaps;
        missing_since_intact_ = false;
        delivered_.packets += twice ? 2 : 1;
        delivered_.duplicates += twice ? 1 : 0;
    }
    for (unsigned i = 0; i < options_.filler; ++i) emit_filler();
    // Filler and duplicates can carry the count past the interval between checks, hence the >=.
    if (packets_since_psi_ >= kPsiInterval) emit_psi();
}

Result<void> TsPacker::payload(std::span<const std::uint8_t> bytes) {
    const std::size_t capacity = chunk_capacity();
    while (!bytes.empty()) {
        const std::size_t room = 64 * 1024;
        const std::size_t take = std::min(bytes.size(), room);
        pending_.insert(pending_.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        // No packet takes more than chunk_capacity, so waiting for that much means none comes out
        // short for lack of queued bytes.
        while (pending_.size() - pending_begin_ >= capacity) {
            const std::size_t packet_room = packet_capacity();
            emit_next(next_room(packet_room), packet_room);
            if (Result<void> r = flush_if_full(); !r) return r;
        }
        // Erasing moves the remaining bytes, so it is done once per 64 KiB and not per packet.
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_));
        pending_begin_ = 0;
    }
    return {};
}

Result<void> TsPacker::finish() {
    // The tail can need several packets: 180 bytes that open a long PES packet go out as 170 and
    // 10.
    while (pending_begin_ < pending_.size()) {
        const std::size_t room = packet_capacity();
        emit_next(next_room(room), room);
    }
    pending_.clear();
    pending_begin_ = 0;
    if (!held_packet_.empty()) {
        emit_packet(held_packet_.data());
        held_packet_.clear();
    }
    return flush();
}

Result<void> TsPacker::flush_if_full() {
    if (block_.size() < kBlock) return {};
    return flush();
}

Result<void> TsPacker::flush() {
    if (block_.empty()) return {};
    Result<void> r = out_(block_);
    written_ += block_.size();
    // Clearing keeps the capacity for the next block. The bytes are dropped even when out_ fails,
    // so a failed write is not repeated.
    block_.clear();
    return r;
}

}  // namespace halvex
