// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/zip_layout.h"

#include <algorithm>
#include <ctime>

namespace halvex {

namespace {

// Bytes writes these low byte first, so 0x04034b50 comes out as 50 4b 03 04, beginning with "PK".
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;  // also the marker "see the ZIP64 field"
constexpr std::uint64_t kMax16 = 0xFFFF;

// Record sizes without names and extra fields. All offsets are computed from them before any
// record is built, so they must equal what the builders below write.
constexpr std::size_t kLocalHeaderFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kEndSize = 22;

// Bit 3: CRC-32 and sizes follow the data in a descriptor; bit 11: the name is UTF-8.
constexpr std::uint16_t kFlags = (1 << 3) | (1 << 11);
// Made on Unix (3), by version 4.5 of the format (ZIP64).
constexpr std::uint16_t kMadeBy = (3 << 8) | 45;
constexpr std::uint16_t kNeeded = 20;
constexpr std::uint16_t kNeededZip64 = 45;
// A regular file readable by all, writable by its owner, in the Unix half of the attributes.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;

// Builds a record by appending fields, each call returning the object for chaining.
class Bytes {
  public:
    explicit Bytes(std::size_t reserve) { out_.reserve(reserve); }
    Bytes& u16(std::uint64_t v) { return put(v, 2); }
    Bytes& u32(std::uint64_t v) { return put(v, 4); }
    Bytes& u64(std::uint64_t v) { return put(v, 8); }
    Bytes& text(const std::string& s) {
        out_ += s;
        return *this;
    }
    std::string take() { return std::move(out_); }

  private:
    // Appends the low `n` bytes, lowest first, whatever the host's byte order: 0x1234 as two bytes
    // gives 34 12. Higher bits are dropped, so callers clamp values that may be too large.
    Bytes& put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string out_;
};

// A size of 5 GiB becomes 0xFFFFFFFF here, and the true value goes into a ZIP64 field.
std::uint64_t clamp32(std::uint64_t v) {
    return std::min(v, kMax32);
}

}  // namespace

// Lays out headers first, then central entries, since the size of a central entry depends on its
// member's header offset. One member "a.txt" of 10 bytes has its header at 0, data at 35,
// descriptor at 45, central entry at 61 and end record at 112, for a total size of 134.
ZipLayout::ZipLayout(std::vector<ZipMember> members) : members_(std::move(members)) {
    entries_.resize(members_.size());
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        entries_[i].header = at;
        at += local_header_size(i) + members_[i].size + descriptor_size(i);
    }
    central_start_ = at;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        entries_[i].central = at;
        at += central_entry_size(i);
    }
    end_start_ = at;
    // needs_zip64_end() reads central_start_ and end_start_, so both must be set before this.
    size_ = at + (needs_zip64_end() ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize;
}

// A size of exactly 0xFFFFFFFF counts too, because written in 32 bits it would read as the marker.
// Size functions and record builders share this test; if they disagreed, offsets would shift.
bool ZipLayout::has_zip64_sizes(std::size_t i) const {
    return members_[i].size >= kMax32;
}

std::size_t ZipLayout::local_header_size(std::size_t i) const {
    // The 20 bytes are a two-byte id, a two-byte length and two eight-byte sizes.
    return kLocalHeaderFixed + members_[i].name.size() + (has_zip64_sizes(i) ? 20 : 0);
}

// Signature and CRC take 8 bytes, followed by two sizes of 8 or 4 bytes each.
std::size_t ZipLayout::descriptor_size(std::size_t i) const {
    return has_zip64_sizes(i) ? 24 : 16;
}

// Needs entries_[i].header to be set. A small member that starts past 4 GiB carries the offset
// alone, 4 + 8 = 12 extra bytes; with large sizes as well it is 28.
std::size_t ZipLayout::central_entry_size(std::size_t i) const {
    std::size_t fields = has_zip64_sizes(i) ? 2 : 0;
    if (entries_[i].header >= kMax32) ++fields;
    return kCentralFixed + members_[i].name.size() + (fields > 0 ? 4 + 8 * fields : 0);
}

bool ZipLayout::needs_zip64_end() const {
    return members_.size() >= kMax16 || central_start_ >= kMax32 ||
           end_start_ - central_start_ >= kMax32;
}

std::uint64_t ZipLayout::data_offset(std::size_t i) const {
    return entries_[i].header + local_header_size(i);
}

std::uint64_t ZipLayout::descriptor_offset(std::size_t i) const {
    return data_offset(i) + members_[i].size;
}

// Finds the first entry that starts after `offset` and steps back one. Starts strictly increase
// because every record has a fixed part. In the constructor's example, offset 50 is past the data
// and falls in the descriptor that begins at 45.
ZipLayout::Place ZipLayout::place_of(std::uint64_t offset) const {
    if (offset >= end_start_) return {ZipPart::End, 0, end_start_, size_ - end_start_};
    if (offset >= central_start_) {
        const auto it =
            std::upper_bound(entries_.begin(), entries_.end(), offset,
                             [](std::uint64_t o, const Entry& e) { return o < e.central; });
        // The step back cannot pass the beginning: the first entry starts at central_start_, which
        // is at most `offset`. Without members both starts are 0 and the End case above has
        // already returned.
        const auto i = static_cast<std::size_t>(it - entries_.begin()) - 1;
        return {ZipPart::CentralEntry, i, entries_[i].central, central_entry_size(i)};
    }
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), offset,
                                     [](std::uint64_t o, const Entry& e) { return o < e.header; });
    const auto i = static_cast<std::size_t>(it - entries_.begin()) - 1;
    if (offset < data_offset(i)) {
        return {ZipPart::LocalHeader, i, entries_[i].header, local_header_size(i)};
    }
    // For an empty member data and descriptor begin at the same offset, so this is false and no
    // zero-length place is returned, which would stall a reader that advances by what it gets.
    if (offset < descriptor_offset(i)) {
        return {ZipPart::Data, i, data_offset(i), members_[i].size};
    }
    return {ZipPart::Descriptor, i, descriptor_offset(i), descriptor_size(i)};
}

std::string ZipLayout::local_header(std::size_t i) const {
    const ZipMember& m = members_[i];
    const bool zip64 = has_zip64_sizes(i);
    // The sizes are known in advance and written here too; the CRC-32 is not, and is zero
    // as bit 3 says.
    Bytes b(local_header_size(i));
    b.u32(kLocalHeaderSignature)
        .u16(zip64 ? kNeededZip64 : kNeeded)
        .u16(kFlags)
        .u16(0)  // stored
        .u16(m.dos_time)
        .u16(m.dos_date)
        .u32(0)
        .u32(clamp32(m.size))
        .u32(clamp32(m.size))
        .u16(m.name.size())
        .u16(zip64 ? 20 : 0)
        .text(m.name);
    // The length 16 covers the two sizes only, not the id and length fields before them.
    if (zip64) b.u16(0x0001).u16(16).u64(m.size).u64(m.size);
    return b.take();
}

// The width of the sizes must follow the same test as descriptor_size(), as the next header's
// offset depends on it.
std::string ZipLayout::descriptor(std::size_t i, std::uint32_t crc) const {
    const std::uint64_t size = members_[i].size;
    Bytes b(descriptor_size(i));
    b.u32(kDescriptorSignature).u32(crc);
    if (has_zip64_sizes(i)) {
        b.u64(size).u64(size);
    } else {
        b.u32(size).u32(size);
    }
    return b.take();
}

std::string ZipLayout::central_entry(std::size_t i, std::uint32_t crc) const {
    const ZipMember& m = members_[i];
    const bool zip64_sizes = has_zip64_sizes(i);
    const std::uint64_t header = entries_[i].header;
    // Sizes and offset go to ZIP64 independently; this count must match the one in
    // central_entry_size().
    const std::size_t fields = (zip64_sizes ? 2 : 0) + (header >= kMax32 ? 1 : 0);
    Bytes b(central_entry_size(i));
    b.u32(kCentralSignature)
        .u16(kMadeBy)
        .u16(fields > 0 ? kNeededZip64 : kNeeded)
        .u16(kFlags)
        .u16(0)
        .u16(m.dos_time)
        .u16(m.dos_date)
        .u32(crc)
        .u32(clamp32(m.size))
        .u32(clamp32(m.size))
        .u16(m.name.size())
        .u16(fields > 0 ? 4 + 8 * fields : 0)
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(kExternalAttributes)
        .u32(clamp32(header))
        .text(m.name);
    if (fields > 0) {
        b.u16(0x0001).u16(8 * fields);
        // Only values whose 32-bit field holds the marker are written, sizes before offset, since
        // a reader tells them apart by those markers and this order.
        if (zip64_sizes) b.u64(m.size).u64(m.size);
        if (header >= kMax32) b.u64(header);
    }
    return b.take();
}

std::string ZipLayout::end_records() const {
    const std::uint64_t count = members_.size();
    const std::uint64_t central_size = end_start_ - central_start_;
    Bytes b(kZip64EndSize + kZip64LocatorSize + kEndSize);
    if (needs_zip64_end()) {
        // The record's own length field leaves out the signature and itself, 12 bytes, so it holds
        // 44.
        b.u32(kZip64EndSignature)
            .u64(kZip64EndSize - 12)
            .u16(kMadeBy)
            .u16(kNeededZip64)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(central_size)
            .u64(central_start_);
        // Points at end_start_, where the ZIP64 end record begins, directly after the central
        // directory.
        b.u32(kZip64LocatorSignature).u32(0).u64(end_start_).u32(1);
    }
    // Always written, also after the ZIP64 records. With 70000 members the counts here are 65535
    // and the true number stands in the ZIP64 record.
    b.u32(kEndSignature)
        .u16(0)
        .u16(0)
        .u16(std::min(count, kMax16))
        .u16(std::min(count, kMax16))
        .u32(clamp32(central_size))
        .u32(clamp32(central_start_))
        .u16(0);
    return b.take();
}

// Packs local time into two 16-bit values with two-second steps. 2024-03-05 14:30:07 gives time
// 14, 30, 3 (29635) and date 44, 3, 5 (22629), the year counted from 1980.
void dos_time_of(std::int64_t unix_seconds, std::uint16_t& dos_time, std::uint16_t& dos_date) {
    const time_t t = static_cast<time_t>(unix_seconds);
    struct tm local {};
    // A time that cannot be converted or lies before 1980 becomes 1980-01-01 00:00:00; month and
    // day are 1 because zero is no valid date.
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
        dos_time = 0;
        dos_date = (1 << 5) | 1;
        return;
    }
    // Seven bits of year end at 2107, so later times become 2107-12-31 23:59:58 rather than
    // overflowing the field.
    if (local.tm_year > 207) {
        dos_time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        dos_date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    dos_time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                          (local.tm_sec / 2));
    dos_date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                          local.tm_mday);
}

}  // namespace halvex
