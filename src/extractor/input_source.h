// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "extractor/source_origin.h"
#include "platform/cancel_signal.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace halvex {

// How a source ended.
enum class InputEnd {
    kEnd,        // its end: the end of a file, a stream closed by its writer
    kIdle,       // no data came for the idle limit
    kTruncated,  // the followed file became shorter than what was read of it
    kReplaced,   // the followed file's path no longer names it (removed, renamed, replaced)
};

// What a UDP source saw.
struct UdpInputStats {
    std::size_t granted_buffer = 0;  // the kernel's SO_RCVBUF
    std::uint64_t datagrams = 0;
    std::uint64_t rtp_datagrams = 0;
    // Datagrams missing from the RTP sequence numbers (lost before they reached the socket).
    std::uint64_t rtp_lost = 0;
    // RTP datagrams that came after their place in the stream was passed on, dropped.
    std::uint64_t late = 0;
    // Datagrams received twice, dropped.
    std::uint64_t duplicates = 0;
    // Datagrams that came out of order and were put back.
    std::uint64_t reordered = 0;
    // Dropped by the kernel because the receive buffer was full.
    std::uint64_t kernel_drops = 0;
    // Neither transport-stream form (see DatagramPayload), ignored.
    std::uint64_t foreign = 0;
};

// One source of the stream, open: a recording file, a followed file, a stream or a UDP
// socket. Reads never wait: a live source that has nothing now gives 0 bytes, and the
// reader waits through wait().
class InputSource {
  public:
    virtual ~InputSource() = default;
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Up to dst.size() bytes, without waiting for more to come. 0 when there are none now:
    // ended() then tells whether more can come.
    virtual Result<std::size_t> read(std::span<std::uint8_t> dst) = 0;
    // Blocks, without spinning, until read() may give bytes, the source ends (the idle
    // limit passed) or `cancel` is requested. For a live source that gave 0 bytes.
    virtual Result<void> wait(const CancelSignal& cancel);

    bool ended() const { return end_.has_value(); }
    InputEnd end() const { return end_.value_or(InputEnd::kEnd); }
    virtual std::optional<UdpInputStats> udp_stats() const { return std::nullopt; }

  protected:
    // `idle`: how long a live source waits for data before it ends; 0 for no limit.
    explicit InputSource(std::chrono::milliseconds idle = {}) : idle_(idle) {}

    void set_end(InputEnd how) {
        if (!end_) end_ = how;
    }
    // Restarts the idle limit: data came.
    void data_came() { last_data_ = Clock::now(); }
    // Waits for input on `fd` within the idle limit; when the limit passes, the source ends
    // as idle. With `sooner`, returns after that long at most, without ending the source
    // unless the idle limit passed too.
    Result<void> wait_on(int fd, const CancelSignal& cancel,
                         std::optional<std::chrono::milliseconds> sooner = std::nullopt);

  private:
    using Clock = std::chrono::steady_clock;

    std::optional<InputEnd> end_;
    std::chrono::milliseconds idle_;
    Clock::time_point last_data_ = Clock::now();
};

// Opens a source. `size` is the size the reader took for a file (0 when unknown); `idle`
// the idle limit of live sources (0: none). Fails with a text that says what is wrong:
// the system's error for a file, "... is a folder ..." for a folder, or the UDP address's
// problem.
Result<std::unique_ptr<InputSource>> open_input_source(const SourceOrigin& origin,
                                                       std::uint64_t size,
                                                       std::chrono::milliseconds idle);

// Opens a recording file for reading, with what fstat says of it in `st`. A folder is
// refused with a sentence that says what to choose instead.
Result<FileHandle> open_recording_file(const std::filesystem::path& path, struct stat& st);

}  // namespace halvex
