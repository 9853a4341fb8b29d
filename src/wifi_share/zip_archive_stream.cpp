// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/zip_archive_stream.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/crc32.h"

namespace halvex {

namespace {

// Reads while CRCs are made up for a window that starts past bytes it does not send.
constexpr std::size_t kCatchUpBuffer = 1 << 20;

}  // namespace

// `start` and `length` choose a window of the archive, and read() positions count from its
// beginning. paths[i] must be the file of layout member i.
ZipArchiveStream::ZipArchiveStream(ZipLayout layout, std::vector<std::filesystem::path> paths,
                                   std::uint64_t start, std::uint64_t length)
    : layout_(std::move(layout)),
      paths_(std::move(paths)),
      start_(start),
      length_(length),
      crcs_(layout_.count()) {
    for (std::size_t i = 0; i < layout_.count(); ++i) {
        // place_of() yields no data part for an empty member, so read_data() would not set this
        // CRC; presetting it also spares crc_of() from opening the file.
        if (layout_.member(i).size == 0) crcs_[i] = 0;  // the CRC-32 of nothing
    }
}

// Copies as much as fits and returns that count; read() comes back for the rest with a larger
// offset. The offset must lie within the part.
std::size_t ZipArchiveStream::copy_part(const std::string& part, std::uint64_t offset_in_part,
                                        std::span<std::uint8_t> out) {
    const std::size_t n = std::min<std::uint64_t>(part.size() - offset_in_part, out.size());
    std::memcpy(out.data(), part.data() + offset_in_part, n);
    return n;
}

// Fills the buffer completely unless the window ends first; 0 means the end. Each round serves one
// archive part: with start_ 1000 and position 0, the first lookup is for archive offset 1000.
Result<std::size_t> ZipArchiveStream::read(std::uint64_t position, std::span<std::uint8_t> buffer) {
    if (position >= length_) return std::size_t{0};
    buffer = buffer.first(std::min<std::uint64_t>(buffer.size(), length_ - position));
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::uint64_t at = start_ + position + filled;
        const ZipLayout::Place place = layout_.place_of(at);
        const std::uint64_t inside = at - place.begin;
        const std::span<std::uint8_t> out = buffer.subspan(filled);
        std::size_t n = 0;
        switch (place.part) {
            case ZipPart::LocalHeader:
                n = copy_part(layout_.local_header(place.member), inside, out);
                break;
            case ZipPart::Data: {
                // The cap at the member's remaining bytes stops file data from running into the
                // descriptor, as read_data() fills all it is given.
                Result<std::size_t> sent = read_data(
                    place.member, inside,
                    out.first(std::min<std::uint64_t>(out.size(), place.length - inside)));
                if (!sent) return Error{sent.error()};
                n = *sent;
                break;
            }
            case ZipPart::Descriptor:
            case ZipPart::CentralEntry: {
                Result<std::uint32_t> crc = crc_of(place.member);
                if (!crc) return Error{crc.error()};
                n = copy_part(place.part == ZipPart::Descriptor
                                  ? layout_.descriptor(place.member, *crc)
                                  : layout_.central_entry(place.member, *crc),
                              inside, out);
                break;
            }
            case ZipPart::End:
                // Every CRC is known by now: the central directory came before.
                n = copy_part(layout_.end_records(), inside, out);
                break;
        }
        filled += n;
    }
    return filled;
}

// Zeros replace whatever the file does not deliver, so a missing or shortened file still fills the
// size already fixed in the layout and later offsets hold. Only a failed read is an error.
Result<void> ZipArchiveStream::fill_from_file(std::size_t i, std::uint64_t offset,
                                              std::span<std::uint8_t> out) {
    std::size_t got = 0;
    if (file_.is_open()) {
        Result<std::size_t> n = file_.read_at(offset, out);
        if (!n) return Error{"Could not read " + paths_[i].string() + ": " + n.error()};
        got = *n;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
    return {};
}

// Call only when running_crc_ covers the whole member; the value is stored for both the descriptor
// and the central entry.
void ZipArchiveStream::finish_member(std::size_t i) {
    crcs_[i] = running_crc_;
    file_ = FileHandle();
    open_member_.reset();
}

// Brings the running CRC to `offset`. The rule kept here is that running_crc_ covers the first
// crc_offset_ bytes of open_member_. For a window starting 3 MiB into a member, three reads of 1
// MiB are summed before the first byte is sent.
Result<void> ZipArchiveStream::seek_crc(std::size_t i, std::uint64_t offset) {
    if (open_member_ != i) {
        file_ = FileHandle();
        // Whatever is not a readable regular file now is sent as zero bytes.
        std::uint64_t size = 0;
        if (Result<FileHandle> opened = FileHandle::open_regular(paths_[i], size)) {
            ::posix_fadvise(opened->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
            file_ = std::move(*opened);
        }
        open_member_ = i;
        running_crc_ = 0;
        crc_offset_ = 0;
    }
    // A CRC cannot be run backwards, so an earlier offset means starting over from byte 0.
    if (crc_offset_ > offset) {
        running_crc_ = 0;
        crc_offset_ = 0;
    }
    if (crc_offset_ == offset) return {};
    // The buffer is allocated only when there is something to catch up on, and is kept for later
    // members.
    const std::size_t wanted = std::min<std::uint64_t>(kCatchUpBuffer, offset - crc_offset_);
    if (catch_up_.size() < wanted) catch_up_.resize(wanted);
    while (crc_offset_ < offset) {
        const std::span<std::uint8_t> chunk(
            catch_up_.data(), std::min<std::uint64_t>(catch_up_.size(), offset - crc_offset_));
        if (Result<void> r = fill_from_file(i, crc_offset_, chunk); !r) return r;
        running_crc_ = crc32_update(running_crc_, chunk);
        crc_offset_ += chunk.size();
    }
    return {};
}

// The CRC must stand at `offset` before these bytes are added. In sequential reading it already
// does, so each byte is read once, and the CRC is taken from the very bytes sent, zero filling
// included.
Result<std::size_t> ZipArchiveStream::read_data(std::size_t i, std::uint64_t offset,
                                                std::span<std::uint8_t> out) {
    if (Result<void> r = seek_crc(i, offset); !r) return Error{r.error()};
    if (Result<void> r = fill_from_file(i, offset, out); !r) return Error{r.error()};
    running_crc_ = crc32_update(running_crc_, out);
    crc_offset_ += out.size();
    if (crc_offset_ == layout_.member(i).size) finish_member(i);
    return out.size();
}

// Reads whatever is left of the member when its CRC is not yet known. A window that begins in the
// central directory therefore reads the whole file of each nonempty member whose entry it sends.
Result<std::uint32_t> ZipArchiveStream::crc_of(std::size_t i) {
    if (!crcs_[i]) {
        if (Result<void> r = seek_crc(i, layout_.member(i).size); !r) return Error{r.error()};
        finish_member(i);
    }
    return *crcs_[i];
}

}  // namespace halvex
