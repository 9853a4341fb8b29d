#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/ts_packet.h"
#include "platform/result.h"

namespace halvex {

// Reads the sources in order as one continuous stream, finds the packet size (188, 192
// or 204), keeps packet sync and hands out 188-byte transport-stream packets. Packets,
// sync and the stride carry over file boundaries: the files leave no trace in the stream.
//
// The stream goes through a working buffer of 512 KiB, refilled when fewer than two strides
// remain in it; when the sources are smaller than that together, the buffer has their size
// (but at least the stride search's 64 KiB), so that a short input touches little memory.
// The first refill takes the sources' sizes, which size the buffer and are the sizes
// announced. Sources are opened (and announced with "sourceOpened") by the refill that
// reaches them; a source that cannot be opened or read fails that refill.
class PacketReader {
  public:
    static constexpr std::size_t kWorkingBufferSize = 512 * 1024;
    static constexpr std::size_t kReadBufferSize = 4 * 1024 * 1024;
    // Stride detection looks for its first fit within this many leading bytes.
    static constexpr std::size_t kStrideSearchLimit = 65536;

    enum class Status { kPacket, kEnd, kError };

    explicit PacketReader(std::vector<std::filesystem::path> sources);
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;
    ~PacketReader();

    // Points `packet` at the next packet (valid until the next call) and returns kPacket;
    // returns kEnd at the end of the input, and keeps doing so. A source that cannot be
    // opened or read gives kError, with the system's error text in error(). `sourceOpened`
    // events queued meanwhile wait in pending events.
    Status next_packet(TsPacket& packet) {
        // The common case, inline: in sync and far from a refill.
        if (locked_ && filled_ - position_ >= 2 * stride_ &&
            buffer_[position_] == TsPacket::kSyncByte) {
            packet = TsPacket(buffer_.get() + position_);
            position_ += stride_;
            consumed_ += stride_;
            return Status::kPacket;
        }
        return next_packet_slow(packet);
    }
    const std::string& error() const { return error_; }

    // Bytes taken from the stream so far: skipped bytes, each packet's whole stride, and
    // the short tail at the end.
    std::uint64_t consumed() const { return consumed_; }
    std::size_t stride() const { return stride_; }

    // `sourceOpened` events queued by refills, oldest first. Taking them empties the queue.
    bool has_pending_events() const { return !pending_.empty(); }
    EventList take_pending_events();

  private:
    class SourceFile;

    Status next_packet_slow(TsPacket& packet);
    Result<void> refill();
    void make_working_buffer();
    Result<void> open_next_source();
    void detect_stride();

    std::vector<std::filesystem::path> sources_;
    std::vector<std::uint64_t> sizes_;  // of the sources at the first refill (0: unknown)
    std::size_t next_source_ = 0;
    std::unique_ptr<SourceFile> current_;
    std::size_t capacity_ = 0;                // of the working buffer
    std::unique_ptr<std::uint8_t[]> buffer_;  // the working buffer, made by the first refill
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    std::size_t stride_ = TsPacket::kSize;
    bool stride_known_ = false;
    bool locked_ = false;
    bool end_of_input_ = false;
    std::uint64_t consumed_ = 0;
    std::string error_;  // a read error, once reported
    EventList pending_;
};

}  // namespace halvex
