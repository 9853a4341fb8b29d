// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "extractor/datagram_payload.h"

namespace halvex {

// What putting datagrams in order saw.
struct DatagramOrderStats {
    std::uint64_t missing = 0;     // RTP sequence numbers never received in time
    std::uint64_t late = 0;        // datagrams that came after their place was passed on
    std::uint64_t duplicates = 0;  // datagrams received twice, dropped
    std::uint64_t reordered = 0;   // datagrams that came early or late and were put in order
};

// Puts the transport-stream payloads of UDP datagrams back in the order they were sent, and
// drops those that came twice, so that a network's reordering and repeats do not look like
// lost packets to the continuity counters.
//
// Datagrams with an RTP header go by their sequence number (RFC 3550): those within
// kWindow of the next one expected wait for the ones before them, for at most kMaxWait (then
// the missing ones are given up as lost); one that comes after its place was passed on is
// late and dropped, like one that came twice.
//
// Plain datagrams carry no number, so the continuity counter of each one's first packet tells
// the order: up to kPlainHold of them wait, and the oldest that goes on from the last one
// passed on goes next. When none does (datagrams were lost), the oldest goes once kPlainHold
// wait or it has waited kMaxWait. One that kPlainHold others went past is late (its counter
// would soon match by chance) and dropped, like a repeat. A datagram that does not go on from the
// stream and is identical to one of the last kWindow passed on is a repeat and dropped; one that
// goes on is kept even when identical (a stretch of a file's constant bytes repeats itself
// exactly).
class DatagramOrder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kWindow = 64;
    static constexpr std::size_t kPlainHold = 8;
    static constexpr Clock::duration kMaxWait = std::chrono::milliseconds(50);
    // The largest transport-stream payload taken: 7 packets of 204 bytes.
    static constexpr std::size_t kMaxPayload = 7 * 204;

    DatagramOrder();

    // Takes a datagram's payload, received at `now`, copying it. Call only after next() said
    // nothing is due, and when nothing it gave is still in use.
    void push(const DatagramPayload& datagram, Clock::time_point now);
    // The next payload in order that is due at `now`, valid until the next push() or next();
    // nothing when none is. With `drain`, whatever waits is due (the input ended).
    std::optional<std::span<const std::uint8_t>> next(Clock::time_point now, bool drain = false);
    // When the oldest waiting datagram becomes due; nothing when none waits.
    std::optional<Clock::time_point> deadline() const;
    const DatagramOrderStats& stats() const { return stats_; }

  private:
    struct Slot {
        std::array<std::uint8_t, kMaxPayload> bytes;
        std::size_t size = 0;
        bool used = false;
        bool overtaken = false;     // a plain datagram that came before others it goes after
        std::size_t passed_by = 0;  // ... and how many went while it waited
        Clock::time_point arrived;
        std::uint16_t sequence = 0;
    };
    static std::span<const std::uint8_t> view(const Slot& slot) {
        return {slot.bytes.data(), slot.size};
    }
    static void fill(Slot& slot, std::span<const std::uint8_t> bytes, Clock::time_point now);

    void push_rtp(const DatagramPayload& datagram, Clock::time_point now);
    std::optional<std::span<const std::uint8_t>> next_rtp(Clock::time_point now, bool drain);
    void push_plain(std::span<const std::uint8_t> ts, Clock::time_point now);
    // Queues the plain datagrams that are due (see the class comment).
    void release_plain(Clock::time_point now, bool drain);

    // Plain datagrams: whether `ts` goes on from the last packets passed on, by the counter
    // of its first packet (no evidence counts as going on).
    bool continues(std::span<const std::uint8_t> ts) const;
    // Queues a plain datagram to be passed on; with `check`, drops it first if it is a
    // repeat. Returns whether it was queued.
    bool pass_plain(const Slot& slot, bool check);
    static std::uint64_t digest(std::span<const std::uint8_t> bytes);
    // A plain datagram that does not go on from the stream and is one of the last passed on.
    bool is_repeat(std::span<const std::uint8_t> ts) const;

    // RTP: held datagrams by sequence number modulo kWindow, and one that came too far ahead.
    std::unique_ptr<std::array<Slot, kWindow>> slots_;
    Slot ahead_;
    std::optional<std::uint16_t> next_sequence_;
    std::uint16_t newest_ = 0;  // the latest sequence number received
    std::size_t held_ = 0;
    bool restart_ = false;  // ahead_ begins a new sequence
    // What became of the last kHistory sequence numbers before the next.
    enum class Fate : std::uint8_t { kUnknown, kPassed, kMissing };
    static constexpr std::size_t kHistory = 1024;
    std::array<Fate, kHistory> fates_{};

    // Plain: the datagrams waiting in arrival order, those ready to go, and the counters and
    // digests of what went.
    std::array<Slot, kPlainHold> waiting_;
    std::size_t waiting_count_ = 0;
    std::array<Slot, kPlainHold> ready_;
    std::size_t ready_count_ = 0;
    std::size_t ready_next_ = 0;
    std::array<std::uint8_t, 8192> last_cc_;  // per PID; 0xFF: none seen
    std::array<std::uint64_t, kWindow> recent_{};
    std::size_t recent_at_ = 0;

    DatagramOrderStats stats_;
};

}  // namespace halvex
