// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace halvex {

// Packets of the service lost in the stream: a jump of the continuity counter. What they
// carried is unknown (0 to 184 bytes each), unless the stream tells it (a PES packet of
// declared length that lost part of its payload).
struct StreamGap {
    unsigned lost_packets = 0;
    // Payload bytes lost, when the stream tells it exactly.
    std::optional<std::uint64_t> exact_bytes = {};
};

// What became of a file when one of its copies ended.
enum class CopyEnd {
    kReceivedComplete,   // the part file holds this copy, complete: keep or promote it now
    kReceivedTruncated,  // the same, but the copy is not the whole file
    kWhole,              // the file rebuilt across copies holds every byte: complete it
    kIncomplete,         // the file rebuilt across copies waits for more copies
};

// One record's copy of a file, from the start of its body to its end. The output store
// chooses the kind when the file begins: a SequentialCopy (bytes go where the last ones
// ended; the best-copy rule) or a PositionedCopy (bytes go to their offset in the file;
// repair). A copy takes body bytes, gaps and its end, and says what became of the file.
//
// Body bytes gather in the store's write buffer and go to the part file in large blocks,
// each a run without a gap. A copy without a part file (a repeat of a complete file) only
// counts its bytes. A copy records its output errors into the store's FirstOutputError.
class CopyWriter {
  public:
    CopyWriter(const CopyWriter&) = delete;
    CopyWriter& operator=(const CopyWriter&) = delete;
    virtual ~CopyWriter() = default;

    // The body offset of the next byte, as if nothing was lost: the bytes received so far
    // (written, held back before a gap, or only counted).
    std::uint64_t position() const { return position_; }
    const std::string& display_name() const { return display_name_; }
    // The next position at which the file may be whole before this copy ends (see
    // try_whole), or UINT64_MAX when there is none.
    std::uint64_t whole_at() const { return whole_at_; }
    // At whole_at(): whether the file is whole now. If not, whole_at() moves on.
    virtual bool try_whole() {
        whole_at_ = UINT64_MAX;
        return false;
    }

    // Body bytes, at position(). Inline: every payload of a body comes here.
    void write(std::span<const std::uint8_t> bytes) {
        if (!storing_) {
            position_ += bytes.size();
            return;
        }
        buffer_bytes(bytes);
    }

    // The stream lost packets before the next body bytes. `held_back` body bytes came
    // before the gap but were not written yet (the parser holds the start of a possible
    // record magic). Returns whether the copy took them as lost along with the gap; if
    // not, they are still to be written.
    virtual bool gap(const StreamGap& gap, std::uint64_t held_back) = 0;

    // The body ended before its declared size: the header of another record came first.
    // Called before end().
    virtual void cut_short() {}
    // The body reached its declared size, and what follows is not the next record: it ran
    // on into other bytes. Called before end().
    virtual void ran_past() {}

    // Ends the copy.
    virtual CopyEnd end() = 0;

  protected:
    // `buffer` is the store's write buffer (empty for a copy without a part file).
    CopyWriter(std::string display_name, std::span<std::uint8_t> buffer, bool storing)
        : display_name_(std::move(display_name)), buffer_(buffer), storing_(storing) {}

    // The buffered run: its bytes, and the body offset of the first one.
    struct Run {
        std::uint64_t offset = 0;
        std::span<const std::uint8_t> bytes;
    };
    // Takes the buffered run out of the buffer; it stays readable until the next write.
    Run take_run();
    // Hands the buffered run, if any, to store_run.
    void flush();
    // Writes a run of body bytes to the part file.
    virtual void store_run(const Run& run) = 0;

    bool storing() const { return storing_; }
    // Nothing more of this copy is written; its bytes are only counted.
    void stop_storing() { storing_ = false; }

    std::uint64_t position_ = 0;
    std::uint64_t whole_at_ = UINT64_MAX;

  private:
    void buffer_bytes(std::span<const std::uint8_t> bytes);

    std::string display_name_;
    std::span<std::uint8_t> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t buffer_offset_ = 0;  // the body offset of the buffer's first byte
    bool storing_;
};

}  // namespace halvex
