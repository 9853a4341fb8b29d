// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvex {

// Where the unwrapper's bytes go, in stream order.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void put(std::span<const std::uint8_t> bytes) = 0;
};

// Removes the AC-3 sync frame header (the sync word 0B 77 and five bytes of frame
// information, ATSC A/52) that some services put at the start of each private_stream_1 PES
// packet's data, and only in services that do. Whether a service wraps its data so is
// learned from the stream: file data opens a PES packet with 0B 77 now and then (1 in 65,536
// packets), and taking that for a header would lose 7 bytes of the file.
//
// A PES packet's data "opens with a header" when it starts with 0B 77 and a plausible frame
// information: a sample rate code other than 3, a frame size code below 38 and a bitstream
// id of 16 or less. Its key is the frame information's fourth and fifth bytes (sample rate,
// frame size, bitstream id and mode), which stay the same from frame to frame of one
// service and which file data does not repeat. A service is taken to wrap its data once
// kEvidence PES packets in a row open with a header of the same key; from then on every PES
// packet that opens with a header of that key loses it, and any other keeps its bytes.
//
// While the evidence is being gathered (a PES packet opened with a header that the service
// is not known to carry), the bytes are held, at most kHoldLimit of them, and released when
// it is decided: every held PES packet loses its header if the evidence holds, and none does
// if a PES packet without one (or with another key) comes first. When the held bytes must
// go on before that (a gap, the end of the input, the limit) the decision follows what is
// known: a service not yet judged is taken to wrap (a lone PES packet that opens with a
// header, the common case of a short recording of such a service), one judged plain is not.
class Ac3Unwrapper {
  public:
    static constexpr std::size_t kHeaderSize = 7;
    static constexpr unsigned kEvidence = 3;
    static constexpr std::size_t kHoldLimit = 1024 * 1024;

    // Whether take() must see the next payload: it holds bytes. Otherwise a payload that does
    // not open PES data may bypass it.
    bool holding() const { return peek_fill_ > 0 || peeking_ || trial_; }

    // Takes the next payload of the service; `data_start`: it opens the data of a
    // private_stream_1 PES packet. Passes on to `out` what is decided.
    void take(std::span<const std::uint8_t> payload, bool data_start, ByteSink& out);
    // Passes on everything held, decided by what is known: before a gap (a header cut by
    // the gap is not removed), and at the end of the input.
    void flush(ByteSink& out);
    // The stream may have changed (another recording, a discontinuity): learn again.
    // Call after flush().
    void restart() { mode_ = Mode::kUnknown; }

  private:
    enum class Mode { kUnknown, kPlain, kWraps };

    // Judges the data start held in peek_: a header when it is one, of kHeaderSize bytes.
    void judge_start(ByteSink& out);
    void end_trial(bool wraps, ByteSink& out);
    void hold(std::span<const std::uint8_t> bytes, ByteSink& out);

    Mode mode_ = Mode::kUnknown;
    std::uint16_t key_ = 0;  // of the service's headers, when it wraps

    // The first bytes of a PES packet's data, until there are enough to judge them.
    std::array<std::uint8_t, kHeaderSize> peek_{};
    std::size_t peek_fill_ = 0;
    bool peeking_ = false;

    // Gathering evidence: the bytes held since the first PES packet that opened with a
    // header of `trial_key_`, and where each such packet's data starts among them.
    bool trial_ = false;
    std::uint16_t trial_key_ = 0;
    std::vector<std::uint8_t> held_;
    std::vector<std::size_t> marks_;
};

}  // namespace halvex
