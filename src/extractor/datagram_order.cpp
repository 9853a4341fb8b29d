// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/datagram_order.h"

#include <algorithm>
#include <cstring>

#include "extractor/ts_packet.h"
#include "platform/crc32.h"

namespace halvex {

namespace {

// Where the packets of a datagram's payload lie: their stride and the sync byte's place in
// the first (4 for 192-byte packets, whose 4-byte prefix comes first).
struct PacketLayout {
    std::size_t stride = TsPacket::kSize;
    std::size_t sync = 0;
};

std::optional<PacketLayout> layout_of(std::span<const std::uint8_t> ts) {
    for (const PacketLayout layout :
         {PacketLayout{188, 0}, PacketLayout{204, 0}, PacketLayout{192, 4}}) {
        if (ts.size() % layout.stride == 0 && ts[layout.sync] == TsPacket::kSyncByte) return layout;
    }
    if (!ts.empty() && ts[0] == TsPacket::kSyncByte) return PacketLayout{};
    return std::nullopt;
}

constexpr std::uint16_t kNullPid = 0x1FFF;

}  // namespace

DatagramOrder::DatagramOrder() : slots_(std::make_unique<std::array<Slot, kWindow>>()) {
    last_cc_.fill(0xFF);
}

void DatagramOrder::fill(Slot& slot, std::span<const std::uint8_t> bytes, Clock::time_point now) {
    slot.size = std::min(bytes.size(), slot.bytes.size());
    std::memcpy(slot.bytes.data(), bytes.data(), slot.size);
    slot.used = true;
    slot.overtaken = false;
    slot.passed_by = 0;
    slot.arrived = now;
}

void DatagramOrder::push(const DatagramPayload& datagram, Clock::time_point now) {
    if (datagram.ts.empty()) return;
    if (datagram.rtp_sequence) {
        push_rtp(datagram, now);
    } else {
        push_plain(datagram.ts, now);
    }
}

std::optional<std::span<const std::uint8_t>> DatagramOrder::next(Clock::time_point now,
                                                                 bool drain) {
    if (ready_next_ < ready_count_) return view(ready_[ready_next_++]);
    ready_count_ = ready_next_ = 0;
    release_plain(now, drain);
    if (ready_count_ > 0) return view(ready_[ready_next_++]);
    return next_rtp(now, drain);
}

std::optional<DatagramOrder::Clock::time_point> DatagramOrder::deadline() const {
    std::optional<Clock::time_point> oldest;
    auto consider = [&](const Slot& slot) {
        if (slot.used && (!oldest || slot.arrived < *oldest)) oldest = slot.arrived;
    };
    if (waiting_count_ > 0) consider(waiting_[0]);
    consider(ahead_);
    if (held_ > 0) {
        for (const Slot& slot : *slots_) consider(slot);
    }
    if (!oldest) return std::nullopt;
    return *oldest + kMaxWait;
}

// --- RTP ---

void DatagramOrder::push_rtp(const DatagramPayload& datagram, Clock::time_point now) {
    const std::uint16_t sequence = *datagram.rtp_sequence;
    if (!next_sequence_) next_sequence_ = newest_ = sequence;
    const auto ahead = static_cast<std::uint16_t>(sequence - *next_sequence_);
    if (ahead >= 0x8000) {
        const std::size_t behind = 0x10000 - ahead;
        if (behind > kHistory) {
            // Far behind anything this window saw: the sender started a new sequence. What
            // is held goes on first (see next_rtp).
            fill(ahead_, datagram.ts, now);
            ahead_.sequence = newest_ = sequence;
            restart_ = true;
            return;
        }
        Fate& fate = fates_[sequence % kHistory];
        if (fate == Fate::kPassed) {
            ++stats_.duplicates;
        } else {
            ++stats_.late;
            if (fate == Fate::kMissing) --stats_.missing;
            fate = Fate::kPassed;  // a second copy is a repeat
        }
        return;
    }
    const auto offset = static_cast<std::uint16_t>(sequence - *next_sequence_);
    if (offset >= kWindow) {
        // Too far ahead to hold beside the others: next() gives up the missing ones until
        // it fits (only one such waits: the caller takes what is due before pushing again).
        fill(ahead_, datagram.ts, now);
        ahead_.sequence = newest_ = sequence;
        return;
    }
    Slot& slot = (*slots_)[sequence % kWindow];
    if (slot.used && slot.sequence == sequence) {
        ++stats_.duplicates;
        return;
    }
    // It came after one sent later.
    if (static_cast<std::uint16_t>(newest_ - sequence) - 1u < 0x8000u)
        ++stats_.reordered;
    else
        newest_ = sequence;
    fill(slot, datagram.ts, now);
    slot.sequence = sequence;
    ++held_;
}

std::optional<std::span<const std::uint8_t>> DatagramOrder::next_rtp(Clock::time_point now,
                                                                     bool drain) {
    if (!next_sequence_) return std::nullopt;
    for (;;) {
        std::uint16_t& next = *next_sequence_;
        if (restart_ && held_ == 0) {
            restart_ = false;
            next = ahead_.sequence;
            fates_.fill(Fate::kUnknown);
        }
        Slot& slot = (*slots_)[next % kWindow];
        if (slot.used && slot.sequence == next) {
            slot.used = false;
            --held_;
            fates_[next % kHistory] = Fate::kPassed;
            ++next;
            return view(slot);
        }
        if (ahead_.used && !restart_ &&
            static_cast<std::uint16_t>(ahead_.sequence - next) < kWindow) {
            (*slots_)[ahead_.sequence % kWindow] = ahead_;
            ahead_.used = false;
            ++held_;
            continue;
        }
        // The next one is missing: wait for it while the oldest held datagram may wait,
        // unless one came too far ahead to wait beside them.
        if (held_ == 0 && !ahead_.used) return std::nullopt;
        if (!drain && !ahead_.used) {
            const std::optional<Clock::time_point> due = deadline();
            if (due && now < *due) return std::nullopt;
        }
        fates_[next % kHistory] = Fate::kMissing;
        if (!restart_) ++stats_.missing;
        ++next;
    }
}

// --- plain ---

std::uint64_t DatagramOrder::digest(std::span<const std::uint8_t> bytes) {
    return (std::uint64_t{crc32_update(0, bytes)} << 32) | bytes.size();
}

bool DatagramOrder::continues(std::span<const std::uint8_t> ts) const {
    const std::optional<PacketLayout> layout = layout_of(ts);
    if (!layout || ts.size() < layout->sync + 4) return true;
    const TsPacket first(ts.data() + layout->sync);
    const std::uint16_t pid = first.pid();
    if (pid == kNullPid || last_cc_[pid] == 0xFF) return true;
    return first.continuity_counter() == ((last_cc_[pid] + 1) & 0x0F);
}

bool DatagramOrder::pass_plain(const Slot& slot, bool check) {
    const std::span<const std::uint8_t> ts = view(slot);
    if (check && is_repeat(ts)) {
        ++stats_.duplicates;
        return false;
    }
    recent_[recent_at_] = digest(ts);
    recent_at_ = (recent_at_ + 1) % recent_.size();
    if (const std::optional<PacketLayout> layout = layout_of(ts)) {
        for (std::size_t at = layout->sync; at + 4 <= ts.size(); at += layout->stride) {
            const TsPacket packet(ts.data() + at);
            if (packet[0] == TsPacket::kSyncByte && packet.pid() != kNullPid) {
                last_cc_[packet.pid()] = packet.continuity_counter();
            }
        }
    }
    ready_[ready_count_++] = slot;
    return true;
}

void DatagramOrder::push_plain(std::span<const std::uint8_t> ts, Clock::time_point now) {
    ready_count_ = ready_next_ = 0;
    // A repeat comes soon after the first: by the time it has waited, many may have gone.
    if (is_repeat(ts)) {
        ++stats_.duplicates;
    } else {
        fill(waiting_[waiting_count_++], ts, now);
    }
    release_plain(now, false);
}

bool DatagramOrder::is_repeat(std::span<const std::uint8_t> ts) const {
    if (continues(ts)) return false;
    const std::uint64_t d = digest(ts);
    return std::find(recent_.begin(), recent_.end(), d) != recent_.end();
}

void DatagramOrder::release_plain(Clock::time_point now, bool drain) {
    auto take = [&](std::size_t i) {
        const Slot slot = waiting_[i];
        std::move(waiting_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_count_),
                  waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        --waiting_count_;
        return slot;
    };
    auto went = [&] {
        for (std::size_t i = 0; i < waiting_count_; ++i) ++waiting_[i].passed_by;
    };
    while (waiting_count_ > 0 && ready_count_ < ready_.size()) {
        // A datagram that kPlainHold others went past came twice or too late: its counter
        // would soon match by chance (it comes round every 16 packets).
        const bool stale = waiting_[0].passed_by >= kPlainHold;
        std::size_t next = 0;
        while (!stale && next < waiting_count_ && !continues(view(waiting_[next]))) ++next;
        if (!stale && next < waiting_count_) {
            // Those before it came early: they go later, if at all.
            for (std::size_t i = 0; i < next; ++i) waiting_[i].overtaken = true;
            const Slot slot = take(next);
            pass_plain(slot, false);
            if (slot.overtaken) ++stats_.reordered;
            went();
            continue;
        }
        // None goes on from the last: datagrams were lost, or the oldest is a repeat.
        if (!stale && !drain && waiting_count_ < kPlainHold &&
            now - waiting_[0].arrived < kMaxWait) {
            return;
        }
        const Slot slot = take(0);
        if (stale) {
            // Its place went by: a repeat, or too late to put back.
            ++(is_repeat(view(slot)) ? stats_.duplicates : stats_.late);
            continue;
        }
        if (pass_plain(slot, true)) {
            if (slot.overtaken) ++stats_.reordered;
            went();
        }
    }
}

}  // namespace halvex
