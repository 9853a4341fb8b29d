// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/input_source.h"
#include "extractor/source_origin.h"
#include "extractor/ts_packet.h"
#include "platform/cancel_signal.h"
#include "platform/result.h"

namespace halvex {

// Reads the sources in order as one continuous stream, finds the packet size (188, 192
// or 204), keeps packet sync and hands out 188-byte transport-stream packets. Packets,
// sync and the stride carry over file boundaries: the files leave no trace in the stream.
//
// The stream goes through a working buffer of 512 KiB, refilled when fewer than two strides
// remain in it; when the sources are smaller than that together, the buffer has their size
// (but at least the stride search's 64 KiB), so that a short input touches little memory.
// The first refill takes the sizes of the files among the sources, which size the buffer
// and are the sizes announced. Sources are opened (and announced with "sourceOpened") by the
// refill that reaches them; a source that cannot be opened or read fails that refill.
//
// Live sources (see SourceOrigin) are read as their data comes: a refill takes what is there,
// and when no whole packet is buffered the reader says kWait instead of waiting itself, so
// that the caller can deal with what it holds first and then wait() for more. The stride
// is detected as soon as the bytes buffered decide it as the whole stream would.
//
// The reader also tells which sources hold a transport stream at all. A run of sync is a
// row of packets, each a stride after the last; one of at least kMinSyncRun packets is a
// stream (random bytes fall into sync now and then for a packet or two, never for that
// many). A source holds a transport stream when such runs cover kMinSyncRun packets' worth
// of its bytes, or all of them when it is shorter (the cut end of a recording split into
// parts: runs, like packets, cross from one source into the next). An empty source is told
// apart: it holds nothing at all.
class PacketReader {
  public:
    static constexpr std::size_t kWorkingBufferSize = 512 * 1024;
    // Stride detection looks for its first fit within this many leading bytes.
    static constexpr std::size_t kStrideSearchLimit = 65536;
    // Packets in a row that make a run of sync count as a transport stream.
    static constexpr std::uint64_t kMinSyncRun = 5;

    // kWait: a live source has no more data now (see wait()). kSkipped: a working buffer's
    // worth of bytes went by without a packet; call again. A stretch without sync can be
    // long (a pipe of zeros never ends), and this lets the caller look for a cancel and
    // report progress meanwhile.
    enum class Status { kPacket, kEnd, kError, kWait, kSkipped };

    // Recording files, read to their ends.
    explicit PacketReader(std::vector<std::filesystem::path> sources);
    // `idle`: how long a live source waits for data before it ends (0: no limit).
    PacketReader(std::vector<SourceOrigin> sources, std::chrono::milliseconds idle);
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;
    ~PacketReader();

    // Points `packet` at the next packet (valid until the next call) and returns kPacket;
    // returns kEnd at the end of the input, and keeps doing so. A source that cannot be
    // opened or read gives kError, with the system's error in error() (its path is the
    // source's). kWait when a live source has no whole packet's data yet, kSkipped after
    // a long stretch without sync. `sourceOpened`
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
    const Error& error() const { return error_; }

    // After kWait: blocks until the live source being read may have data, ends, or `cancel`
    // is requested (then next_packet() says kWait again). Fails as a read does.
    Result<void> wait(const CancelSignal& cancel);
    // How the last source that ended ended: kEnd unless a live one ended otherwise.
    InputEnd input_end() const { return input_end_; }
    // What the UDP source being read, or the last one read, saw.
    std::optional<UdpInputStats> udp_stats() const;

    // Bytes taken from the stream so far: skipped bytes, each packet's whole stride, and
    // the short tail at the end.
    std::uint64_t consumed() const { return consumed_; }
    std::size_t stride() const { return stride_; }

    // `sourceOpened` events queued by refills, oldest first. Taking them empties the queue.
    bool has_pending_events() const { return !pending_.empty(); }
    EventList take_pending_events();

    // The stream offset of the first byte of source `index`, once a refill has opened it;
    // until then the largest offset. Where recordings join, their counters jump.
    std::uint64_t source_begin(std::size_t index) const {
        return index < spans_.size() ? spans_[index].begin : UINT64_MAX;
    }

    // The indexes of the sources that hold bytes but no transport stream, in source order,
    // among those whose every byte has been taken from the stream (the others are not
    // judged).
    std::vector<std::size_t> sources_without_stream() const;
    // The indexes of the sources read to their end that gave no byte at all, in source order.
    std::vector<std::size_t> empty_sources() const;

  private:
    // What the reader knows of one source: where its bytes lie in the stream, and how many
    // of them runs of sync covered.
    struct SourceSpan {
        std::uint64_t begin = 0;    // stream offset of its first byte
        std::uint64_t end = 0;      // past its last byte read so far
        bool finished = false;      // read to its end
        std::uint64_t covered = 0;  // bytes in runs of sync of kMinSyncRun packets or more
    };

    Status next_packet_slow(TsPacket& packet);
    // Ends the current run of sync at stream offset `end`, counting the bytes it covers in
    // each source when it was long enough.
    void end_sync_run(std::uint64_t end);
    // How many bytes of `span` the run [begin, end) covers, when it is long enough.
    std::uint64_t run_cover(const SourceSpan& span, std::uint64_t begin, std::uint64_t end) const;
    Result<void> refill();
    void make_working_buffer();
    Result<void> open_next_source();
    void close_source();
    // Whether the buffered bytes decide the stride; sets it when they do.
    bool detect_stride();

    std::vector<SourceOrigin> sources_;
    std::chrono::milliseconds idle_{0};
    bool live_ = false;                 // any source is live
    std::vector<std::uint64_t> sizes_;  // of the sources at the first refill (0: unknown)
    std::size_t next_source_ = 0;
    std::unique_ptr<InputSource> current_;
    InputEnd input_end_ = InputEnd::kEnd;
    std::optional<UdpInputStats> udp_stats_;  // of the last UDP source closed
    std::size_t capacity_ = 0;                // of the working buffer
    std::unique_ptr<std::uint8_t[]> buffer_;  // the working buffer, made by the first refill
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    std::size_t stride_ = TsPacket::kSize;
    bool stride_known_ = false;
    bool locked_ = false;
    bool end_of_input_ = false;
    std::uint64_t consumed_ = 0;
    std::uint64_t read_total_ = 0;   // bytes taken from the sources so far
    std::uint64_t run_start_ = 0;    // stream offset where the current run of sync began
    std::vector<SourceSpan> spans_;  // of the sources opened so far
    bool failed_ = false;
    Error error_;  // a read error, once reported
    EventList pending_;
};

}  // namespace halvex
