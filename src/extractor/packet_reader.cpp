#include "extractor/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"

namespace halvex {

PacketReader::PacketReader(std::vector<std::filesystem::path> sources)
    : sources_(std::move(sources)), read_ahead_(std::make_unique<ReadAhead>(sources_)) {}

PacketReader::~PacketReader() {
    // Stop the thread before the blocks it might still hand back go away.
    read_ahead_.reset();
}

EventList PacketReader::take_pending_events() { return std::exchange(pending_, {}); }

Result<void> PacketReader::refill() {
    // The window moves on to 512 KiB past the current position, or to the end of the input.
    const std::uint64_t target = position_ + kWorkingBufferSize;
    while (received_end_ < target && !reader_done_) {
        std::unique_ptr<StreamBlock> block = read_ahead_->next();
        received_end_ = block->begin + block->size;
        reader_done_ = block->last;
        markers_.insert(markers_.end(), block->markers.begin(), block->markers.end());
        blocks_.push_back(std::move(block));
    }
    // A source is opened, and fails, only when the window reaches it before it is full.
    while (!markers_.empty() && markers_.front().offset < target) {
        StreamMarker& marker = markers_.front();
        if (marker.kind == StreamMarker::Kind::kError) {
            failure_ = std::move(marker.error);
            markers_.clear();
            return Error{failure_};
        }
        pending_.push_back(event::SourceOpened{path_text(sources_[marker.source]),
                                               static_cast<std::uint32_t>(marker.source),
                                               static_cast<std::uint32_t>(sources_.size()), marker.size});
        markers_.pop_front();
    }
    window_end_ = std::min(target, received_end_);
    if (window_end_ < target) end_of_input_ = true;
    return {};
}

std::uint8_t PacketReader::byte_at(std::uint64_t offset) const {
    for (const auto& block : blocks_) {
        if (offset < block->begin + block->size) return block->data[offset - block->begin];
    }
    return 0;  // unreachable for offsets inside the window
}

std::uint64_t PacketReader::find_sync(std::uint64_t from, std::uint64_t to) const {
    for (const auto& block : blocks_) {
        const std::uint64_t end = block->begin + block->size;
        if (end <= from) continue;
        if (block->begin >= to) break;
        const std::uint64_t stop = std::min(end, to);
        const std::uint8_t* start = block->data.get() + (from - block->begin);
        if (const void* hit = std::memchr(start, TsPacket::kSyncByte, stop - from)) {
            return from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - start);
        }
        from = stop;
    }
    return to;
}

const std::uint8_t* PacketReader::packet_bytes(std::uint64_t offset) {
    const StreamBlock& first = *blocks_.front();
    const std::uint64_t in_first = first.begin + first.size - offset;
    if (in_first >= TsPacket::kSize) return first.data.get() + (offset - first.begin);
    // The packet straddles blocks: assemble it.
    std::size_t copied = 0;
    for (const auto& block : blocks_) {
        const std::uint64_t end = block->begin + block->size;
        if (end <= offset + copied) continue;
        const std::uint64_t from = offset + copied - block->begin;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block->size - from, TsPacket::kSize - copied));
        std::memcpy(stitch_.data() + copied, block->data.get() + from, take);
        copied += take;
        if (copied == TsPacket::kSize) break;
    }
    return stitch_.data();
}

void PacketReader::release_consumed_blocks() {
    while (!blocks_.empty() && blocks_.front()->begin + blocks_.front()->size <= position_ &&
           (blocks_.size() > 1 || reader_done_)) {
        read_ahead_->recycle(std::move(blocks_.front()));
        blocks_.pop_front();
    }
    if (blocks_.empty()) {
        block_data_ = nullptr;
        block_begin_ = block_end_ = 0;
    } else {
        const StreamBlock& front = *blocks_.front();
        block_data_ = front.data.get();
        block_begin_ = front.begin;
        block_end_ = front.begin + front.size;
    }
}

void PacketReader::detect_stride() {
    stride_known_ = true;
    static constexpr std::size_t kStrides[] = {188, 192, 204};
    const std::uint64_t limit = std::min<std::uint64_t>(window_end_, kStrideSearchLimit);
    for (std::uint64_t i = 0; i < limit; ++i) {
        if (byte_at(i) != TsPacket::kSyncByte) continue;
        for (std::size_t s : kStrides) {
            if (i + 4 * s < window_end_ && byte_at(i + s) == TsPacket::kSyncByte &&
                byte_at(i + 2 * s) == TsPacket::kSyncByte && byte_at(i + 3 * s) == TsPacket::kSyncByte &&
                byte_at(i + 4 * s) == TsPacket::kSyncByte) {
                stride_ = s;
                return;
            }
        }
    }
    stride_ = TsPacket::kSize;
}

PacketReader::Status PacketReader::next_packet_slow(TsPacket& packet) {
    if (!failure_.empty()) return Status::kError;
    for (;;) {
        if (!end_of_input_ && window_end_ - position_ < 2 * stride_) {
            if (Result<void> r = refill(); !r) return Status::kError;
            release_consumed_blocks();
        }
        if (!stride_known_ && window_end_ > 0) detect_stride();

        const std::uint64_t available = window_end_ - position_;
        if (available < TsPacket::kSize) {
            position_ = window_end_;
            return Status::kEnd;
        }
        if (block_end_ <= position_) release_consumed_blocks();
        const StreamBlock& block = *blocks_.front();
        const std::uint8_t first = block.data[position_ - block.begin];
        if (first == TsPacket::kSyncByte) {
            if (!locked_) {
                // To regain sync, a sync byte counts only with another one a stride later
                // (or with that place beyond the window).
                if (position_ + stride_ < window_end_ && byte_at(position_ + stride_) != TsPacket::kSyncByte) {
                    ++position_;
                    continue;
                }
                locked_ = true;
            }
            packet = TsPacket(packet_bytes(position_));
            position_ += std::min<std::uint64_t>(stride_, available);
            return Status::kPacket;
        }
        locked_ = false;
        position_ = find_sync(position_ + 1, window_end_);
    }
}

}  // namespace halvex
