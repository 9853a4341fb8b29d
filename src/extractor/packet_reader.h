#pragma once

#include <array>
#include <string>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/read_ahead.h"
#include "extractor/ts_packet.h"
#include "platform/result.h"

namespace halvex {

// Reads the sources in order as one continuous stream, finds the packet size (188, 192
// or 204), keeps packet sync and hands out 188-byte transport-stream packets. Packets,
// sync and the stride carry over file boundaries: the files leave no trace in the stream.
//
// The files are read on a read-ahead thread in large blocks. What the reader reports is
// nevertheless fixed by a 512 KiB working window over the stream: a refill, when fewer
// than two strides remain in it, moves the window on to 512 KiB past the current position.
// Sources are announced ("sourceOpened") by the refill whose window reaches them, a source
// that cannot be opened or read fails the refill that reaches it, and bytes beyond the
// window are never looked at.
class PacketReader {
public:
    static constexpr std::size_t kWorkingBufferSize = 512 * 1024;
    // Stride detection looks for its first fit within this many leading bytes.
    static constexpr std::size_t kStrideSearchLimit = 65536;
    // A refill holds the blocks under its window while it waits for the next one: the pool
    // must hold a window and two partly used blocks more.
    static_assert(ReadAhead::kBlocks * StreamBlock::kCapacity >= kWorkingBufferSize + 2 * StreamBlock::kCapacity);

    explicit PacketReader(std::vector<std::filesystem::path> sources);
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;
    ~PacketReader();

    enum class Status { kPacket, kEnd, kError };

    // Points `packet` at the next packet (valid until the next call) and returns kPacket;
    // returns kEnd at the end of the input, and keeps doing so. A source that cannot be
    // opened or read gives kError, with the system's error text in error(). `sourceOpened`
    // events queued meanwhile wait in pending events.
    Status next_packet(TsPacket& packet) {
        // The common case, inline: in sync, inside the current block, far from a refill.
        if (locked_ && position_ + 2 * stride_ <= window_end_ && position_ + TsPacket::kSize <= block_end_) {
            const std::uint8_t* at = block_data_ + (position_ - block_begin_);
            if (*at == TsPacket::kSyncByte) {
                packet = TsPacket(at);
                position_ += stride_;
                return Status::kPacket;
            }
        }
        return next_packet_slow(packet);
    }
    const std::string& error() const { return failure_; }

    // Bytes taken from the stream so far: skipped bytes, each packet's whole stride, and
    // the short tail at the end.
    std::uint64_t consumed() const { return position_; }
    std::size_t stride() const { return stride_; }

    // `sourceOpened` events queued by refills, oldest first. Taking them empties the queue.
    bool has_pending_events() const { return !pending_.empty(); }
    EventList take_pending_events();

private:
    Status next_packet_slow(TsPacket& packet);
    Result<void> refill();
    void detect_stride();
    std::uint8_t byte_at(std::uint64_t offset) const;
    // The stream offset of the first sync byte in [from, to), or `to`.
    std::uint64_t find_sync(std::uint64_t from, std::uint64_t to) const;
    // The 188 bytes at `offset`, contiguous (copied into the stitch buffer when they
    // straddle two blocks).
    const std::uint8_t* packet_bytes(std::uint64_t offset);
    void release_consumed_blocks();

    std::vector<std::filesystem::path> sources_;
    std::unique_ptr<ReadAhead> read_ahead_;
    std::deque<std::unique_ptr<StreamBlock>> blocks_;  // received, covering up to received_end_
    std::deque<StreamMarker> markers_;  // source starts and errors not yet reached
    std::uint64_t received_end_ = 0;
    bool reader_done_ = false;

    std::uint64_t position_ = 0;    // the stream offset of the next byte (= consumed)
    std::uint64_t window_end_ = 0;  // the end of the working window
    std::size_t stride_ = TsPacket::kSize;
    bool stride_known_ = false;
    bool locked_ = false;
    bool end_of_input_ = false;
    std::string failure_;  // a read error, once reported
    std::array<std::uint8_t, TsPacket::kSize> stitch_{};
    // The front block, for the inline path: its data and the stream offsets it covers.
    const std::uint8_t* block_data_ = nullptr;
    std::uint64_t block_begin_ = 0;
    std::uint64_t block_end_ = 0;
    EventList pending_;
};

}  // namespace halvex
