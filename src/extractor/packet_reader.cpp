#include "extractor/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/utf8.h"

namespace halvex {

// An open source behind a read buffer of up to 4 MiB, made when a small read first needs it.
class PacketReader::SourceFile {
  public:
    SourceFile(FileHandle file, std::uint64_t size) : file_(std::move(file)), left_(size) {}

    // Reads up to dst.size() bytes: from the read buffer when it holds data, otherwise by
    // refilling it with one read of up to 4 MiB. 0 means the end of the file. A large
    // request, or one that can take the rest of the file (by the size the reader took), meeting
    // an empty buffer is read straight into `dst`, saving a copy.
    Result<std::size_t> read(std::span<std::uint8_t> dst) {
        if (begin_ == end_ && (dst.size() >= kDirectReadSize || left_ <= dst.size())) {
            return counted(file_.read_some(dst));
        }
        if (begin_ == end_) {
            // More of the file than `dst` takes is left: a buffer for up to that much.
            if (!buffer_) {
                capacity_ =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left_, kReadBufferSize));
                buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
            }
            Result<std::size_t> n = counted(file_.read_some({buffer_.get(), capacity_}));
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

    Result<std::size_t> counted(Result<std::size_t> n) {
        if (n) left_ -= std::min<std::uint64_t>(left_, *n);
        return n;
    }

    FileHandle file_;
    std::uint64_t left_;  // of the size the reader took for the file, bytes not read yet
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

PacketReader::PacketReader(std::vector<std::filesystem::path> sources)
    : sources_(std::move(sources)) {}

PacketReader::~PacketReader() = default;

EventList PacketReader::take_pending_events() {
    return std::exchange(pending_, {});
}

Result<void> PacketReader::open_next_source() {
    const std::size_t index = next_source_++;
    const std::filesystem::path& path = sources_[index];
    // The event is queued before the attempt, so a source that fails to open is still
    // announced.
    pending_.push_back(event::SourceOpened{path_text(path), static_cast<std::uint32_t>(index),
                                           static_cast<std::uint32_t>(sources_.size()),
                                           sizes_[index]});
    Result<FileHandle> file = FileHandle::open_read(path);
    if (!file) return file.cause();
    current_ = std::make_unique<SourceFile>(std::move(*file), sizes_[index]);
    spans_.push_back({read_total_, read_total_, false, 0});
    return {};
}

void PacketReader::make_working_buffer() {
    std::uint64_t total = 0;
    sizes_.reserve(sources_.size());
    for (const std::filesystem::path& source : sources_) {
        const Result<std::uint64_t> size = file_size_of(source);
        sizes_.push_back(size ? *size : 0);
        total += sizes_.back();
    }
    // A source that grows meanwhile is still read whole, only in more refills.
    capacity_ = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total, kStrideSearchLimit, kWorkingBufferSize));
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
}

Result<void> PacketReader::refill() {
    if (!buffer_) make_working_buffer();
    const std::size_t keep = filled_ - position_;
    std::memmove(buffer_.get(), buffer_.get() + position_, keep);
    filled_ = keep;
    position_ = 0;
    while (filled_ < capacity_) {
        if (!current_) {
            if (next_source_ >= sources_.size()) break;
            if (Result<void> opened = open_next_source(); !opened) return opened;
        }
        Result<std::size_t> n = current_->read({buffer_.get() + filled_, capacity_ - filled_});
        if (!n) {
            // A read error names the source it happened in.
            Error error = n.cause();
            if (error.path.empty()) error.path = sources_[next_source_ - 1];
            return error;
        }
        if (*n == 0) {
            spans_.back().finished = true;
            current_.reset();
            continue;
        }
        filled_ += *n;
        read_total_ += *n;
        spans_.back().end = read_total_;
    }
    if (filled_ < capacity_) end_of_input_ = true;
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

std::uint64_t PacketReader::run_cover(const SourceSpan& span, std::uint64_t begin,
                                      std::uint64_t end) const {
    if (end - begin < kMinSyncRun * stride_) return 0;
    const std::uint64_t from = std::max(begin, span.begin);
    const std::uint64_t to = std::min(end, span.end);
    return to > from ? to - from : 0;
}

std::vector<std::size_t> PacketReader::sources_without_stream() const {
    std::vector<std::size_t> without;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const SourceSpan& span = spans_[i];
        if (!span.finished || consumed_ < span.end) continue;
        // The run still going on counts as far as it has come.
        const std::uint64_t covered =
            span.covered + (locked_ ? run_cover(span, run_start_, consumed_) : 0);
        const std::uint64_t size = span.end - span.begin;
        if (size == 0 || covered < std::min<std::uint64_t>(size, kMinSyncRun * stride_)) {
            without.push_back(i);
        }
    }
    return without;
}

void PacketReader::end_sync_run(std::uint64_t end) {
    locked_ = false;
    for (SourceSpan& span : spans_) span.covered += run_cover(span, run_start_, end);
}

PacketReader::Status PacketReader::next_packet_slow(TsPacket& packet) {
    if (failed_) return Status::kError;
    for (;;) {
        if (!end_of_input_ && filled_ - position_ < 2 * stride_) {
            if (Result<void> r = refill(); !r) {
                failed_ = true;
                error_ = r.cause();
                return Status::kError;
            }
        }
        if (!stride_known_ && filled_ > 0) detect_stride();

        const std::size_t available = filled_ - position_;
        if (available < TsPacket::kSize) {
            if (locked_) end_sync_run(consumed_);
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
                run_start_ = consumed_;
            }
            packet = TsPacket(at);
            const std::size_t step = std::min(stride_, available);
            position_ += step;
            consumed_ += step;
            return Status::kPacket;
        }
        if (locked_) end_sync_run(consumed_);
        const void* next = std::memchr(at + 1, TsPacket::kSyncByte, available - 1);
        const std::size_t skip =
            next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - at)
                 : available;
        position_ += skip;
        consumed_ += skip;
    }
}

}  // namespace halvex
