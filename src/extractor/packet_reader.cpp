#include "extractor/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/utf8.h"

namespace halvex {

// An open source behind its 4 MiB read buffer.
class PacketReader::SourceFile {
  public:
    explicit SourceFile(FileHandle file)
        : file_(std::move(file)),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize)) {}

    // Reads up to dst.size() bytes: from the read buffer when it holds data, otherwise by
    // refilling it with one read of up to 4 MiB. 0 means the end of the file. A large
    // request meeting an empty buffer is read straight into `dst`, saving a copy.
    Result<std::size_t> read(std::span<std::uint8_t> dst) {
        if (begin_ == end_ && dst.size() >= kDirectReadSize) return file_.read_some(dst);
        if (begin_ == end_) {
            Result<std::size_t> n = file_.read_some({buffer_.get(), kReadBufferSize});
            if (!n) return n;
            begin_ = 0;
            end_ = *n;
        }
        const std::size_t take = std::min(dst.size(), end_ - begin_);
        std::memcpy(dst.data(), buffer_.get() + begin_, take);
        begin_ += take;
        return take;
    }

  private:
    static constexpr std::size_t kDirectReadSize = 64 * 1024;

    FileHandle file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

PacketReader::PacketReader(std::vector<std::filesystem::path> sources)
    : sources_(std::move(sources)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kWorkingBufferSize)) {}

PacketReader::~PacketReader() = default;

EventList PacketReader::take_pending_events() {
    return std::exchange(pending_, {});
}

Result<void> PacketReader::open_next_source() {
    const std::size_t index = next_source_++;
    const std::filesystem::path& path = sources_[index];
    const Result<std::uint64_t> size = file_size_of(path);
    // The event is queued before the attempt, so a source that fails to open is still
    // announced.
    pending_.push_back(event::SourceOpened{path_text(path), static_cast<std::uint32_t>(index),
                                           static_cast<std::uint32_t>(sources_.size()),
                                           size ? *size : 0});
    Result<FileHandle> file = FileHandle::open_read(path);
    if (!file) return Error{file.error()};
    current_ = std::make_unique<SourceFile>(std::move(*file));
    return {};
}

Result<void> PacketReader::refill() {
    const std::size_t keep = filled_ - position_;
    std::memmove(buffer_.get(), buffer_.get() + position_, keep);
    filled_ = keep;
    position_ = 0;
    while (filled_ < kWorkingBufferSize) {
        if (!current_) {
            if (next_source_ >= sources_.size()) break;
            if (Result<void> opened = open_next_source(); !opened) return opened;
        }
        Result<std::size_t> n =
            current_->read({buffer_.get() + filled_, kWorkingBufferSize - filled_});
        if (!n) return Error{n.error()};
        if (*n == 0) {
            current_.reset();
            continue;
        }
        filled_ += *n;
    }
    if (filled_ < kWorkingBufferSize) end_of_input_ = true;
    return {};
}

void PacketReader::detect_stride() {
    stride_known_ = true;
    static constexpr std::size_t kStrides[] = {188, 192, 204};
    const std::uint8_t* b = buffer_.get();
    const std::size_t limit = std::min(filled_, kStrideSearchLimit);
    for (std::size_t i = 0; i < limit; ++i) {
        if (b[i] != TsPacket::kSyncByte) continue;
        for (std::size_t s : kStrides) {
            if (i + 4 * s < filled_ && b[i + s] == TsPacket::kSyncByte &&
                b[i + 2 * s] == TsPacket::kSyncByte && b[i + 3 * s] == TsPacket::kSyncByte &&
                b[i + 4 * s] == TsPacket::kSyncByte) {
                stride_ = s;
                return;
            }
        }
    }
    stride_ = TsPacket::kSize;
}

PacketReader::Status PacketReader::next_packet_slow(TsPacket& packet) {
    if (!error_.empty()) return Status::kError;
    for (;;) {
        if (!end_of_input_ && filled_ - position_ < 2 * stride_) {
            if (Result<void> r = refill(); !r) {
                error_ = r.error();
                return Status::kError;
            }
        }
        if (!stride_known_ && filled_ > 0) detect_stride();

        const std::size_t available = filled_ - position_;
        if (available < TsPacket::kSize) {
            consumed_ += available;
            position_ = filled_;
            return Status::kEnd;
        }
        const std::uint8_t* at = buffer_.get() + position_;
        if (*at == TsPacket::kSyncByte) {
            if (!locked_) {
                // To regain sync, a sync byte counts only with another one a stride later
                // (or with that place beyond the buffered data).
                if (position_ + stride_ < filled_ && at[stride_] != TsPacket::kSyncByte) {
                    ++position_;
                    ++consumed_;
                    continue;
                }
                locked_ = true;
            }
            packet = TsPacket(at);
            const std::size_t step = std::min(stride_, available);
            position_ += step;
            consumed_ += step;
            return Status::kPacket;
        }
        locked_ = false;
        const void* next = std::memchr(at + 1, TsPacket::kSyncByte, available - 1);
        const std::size_t skip =
            next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - at)
                 : available;
        position_ += skip;
        consumed_ += skip;
    }
}

}  // namespace halvex
