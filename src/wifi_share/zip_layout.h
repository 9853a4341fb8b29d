// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// One member of a stored zip archive.
struct ZipMember {
    std::string name;        // UTF-8, "/" between folders
    std::uint64_t size = 0;  // bytes, stored as they are
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = (1 << 5) | 1;  // 1980-01-01
};

// Where each part of a member lies in the archive.
enum class ZipPart { LocalHeader, Data, Descriptor, CentralEntry, End };

// The layout of a stored (uncompressed) zip archive of the given members in that order,
// computed from their names and sizes alone, so that the archive's length and where every
// byte comes from are known before any file is read. Each member is a local header, its
// bytes and a data descriptor carrying its CRC-32 (general purpose bit 3, so the CRC is
// needed only after the bytes); then the central directory and its end records. Names are
// flagged UTF-8 (bit 11). ZIP64 fields are used where a value does not fit: a member of
// 4 GiB - 1 bytes or more has them in its local header, its descriptor and its central
// entry; a member that starts that far in has its offset there; the ZIP64 end records
// follow the central directory when it starts or ends that far in, or when there are 65,535
// members or more.
class ZipLayout {
  public:
    explicit ZipLayout(std::vector<ZipMember> members);

    std::uint64_t size() const { return size_; }
    std::size_t count() const { return members_.size(); }
    const ZipMember& member(std::size_t i) const { return members_[i]; }

    // Offsets in the archive.
    std::uint64_t local_header_offset(std::size_t i) const { return entries_[i].header; }
    std::uint64_t data_offset(std::size_t i) const;
    std::uint64_t descriptor_offset(std::size_t i) const;
    std::uint64_t central_entry_offset(std::size_t i) const { return entries_[i].central; }
    std::uint64_t central_directory_offset() const { return central_start_; }
    std::uint64_t end_records_offset() const { return end_start_; }

    // The part that holds the byte at `offset` (below size()), its member (none for End)
    // and where that part begins.
    struct Place {
        ZipPart part = ZipPart::End;
        std::size_t member = 0;
        std::uint64_t begin = 0;  // the part's first byte in the archive
        std::uint64_t length = 0;
    };
    Place place_of(std::uint64_t offset) const;

    // The bytes of the parts that are not file data. The CRC-32 goes only into the
    // descriptor and the central entry.
    std::string local_header(std::size_t i) const;
    std::string descriptor(std::size_t i, std::uint32_t crc) const;
    std::string central_entry(std::size_t i, std::uint32_t crc) const;
    std::string end_records() const;

    // True when member i carries ZIP64 sizes (it is 0xFFFFFFFF bytes or more).
    bool has_zip64_sizes(std::size_t i) const;

  private:
    struct Entry {
        std::uint64_t header = 0;   // offset of the local header
        std::uint64_t central = 0;  // offset of the central directory entry
    };
    std::size_t local_header_size(std::size_t i) const;
    std::size_t descriptor_size(std::size_t i) const;
    std::size_t central_entry_size(std::size_t i) const;
    bool needs_zip64_end() const;

    std::vector<ZipMember> members_;
    std::vector<Entry> entries_;
    std::uint64_t central_start_ = 0;
    std::uint64_t end_start_ = 0;
    std::uint64_t size_ = 0;
};

// The MS-DOS time and date a zip header holds for a Unix time, in local time; times before
// 1980 become 1980-01-01 00:00, after 2107 the last second of 2107.
void dos_time_of(std::int64_t unix_seconds, std::uint16_t& dos_time, std::uint16_t& dos_date);

}  // namespace halvex
