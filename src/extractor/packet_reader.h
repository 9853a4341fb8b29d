#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/ts_packet.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace halvex {

// Reads the sources in order as one continuous stream, finds the packet size (188, 192
// or 204), keeps packet sync and hands out 188-byte transport-stream packets. Packets,
// sync and the stride carry over file boundaries: the files leave no trace in the stream.
class PacketReader {
public:
    static constexpr std::size_t kWorkingBufferSize = 512 * 1024;
    static constexpr std::size_t kReadBufferSize = 4 * 1024 * 1024;
    // Stride detection looks for its first fit within this many leading bytes.
    static constexpr std::size_t kStrideSearchLimit = 65536;

    explicit PacketReader(std::vector<std::filesystem::path> sources);
    PacketReader(PacketReader&&) noexcept;
    PacketReader& operator=(PacketReader&&) noexcept;
    ~PacketReader();

    // Copies the next packet into `packet` and returns true; returns false at the end of
    // the input (and keeps doing so). A source that cannot be opened or read gives the
    // system's error text. `sourceOpened` events queued meanwhile wait in pending_events().
    Result<bool> next_packet(TsPacket& packet);

    // Bytes taken from the stream so far: skipped bytes, each packet's whole stride, and
    // the short tail at the end.
    std::uint64_t consumed() const { return consumed_; }
    std::size_t stride() const { return stride_; }

    // `sourceOpened` events queued by refills, oldest first. Taking them empties the queue.
    bool has_pending_events() const { return !pending_.empty(); }
    EventList take_pending_events();

private:
    class SourceFile;

    Result<void> refill();
    Result<void> open_next_source();
    void detect_stride();

    std::vector<std::filesystem::path> sources_;
    std::size_t next_source_ = 0;
    std::unique_ptr<SourceFile> current_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // the working buffer
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    std::size_t stride_ = TsPacket::kSize;
    bool stride_known_ = false;
    bool locked_ = false;
    bool end_of_input_ = false;
    std::uint64_t consumed_ = 0;
    EventList pending_;
};

}  // namespace halvex
