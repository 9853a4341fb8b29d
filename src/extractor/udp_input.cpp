// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/udp_input.h"

#include <algorithm>
#include <cstring>

#include "extractor/datagram_payload.h"

namespace halvex {

Result<std::unique_ptr<InputSource>> UdpInput::open(const UdpAddress& address,
                                                    std::chrono::milliseconds idle) {
    Result<UdpReceiver> receiver = UdpReceiver::open(address);
    if (!receiver) return receiver.cause();
    return std::unique_ptr<InputSource>(std::make_unique<UdpInput>(std::move(*receiver), idle));
}

// True means that one datagram went to the order, not that a payload is due: it may still have to
// wait for earlier ones, so next_datagram() asks the order again.
Result<bool> UdpInput::take_received() {
    for (;;) {
        // The socket is read again only when the whole batch has been looked at, since receiving
        // reuses the slots and lengths.
        if (next_ == received_) {
            Result<std::size_t> got = receiver_.receive(
                {slots_.get(), UdpReceiver::kBatch * kSlotSize}, kSlotSize, lengths_);
            if (!got) return got.cause();
            received_ = *got;
            next_ = 0;
            if (received_ == 0) return false;
            // Called before the datagrams are examined, so a batch of nothing but foreign ones
            // counts as arrival too.
            data_came();
        }
        const std::size_t i = next_++;
        ++stats_.datagrams;
        const std::size_t length = lengths_[i];
        // The length is checked before the span is made: slot 3 starts at byte 6144, and a length
        // of 3000 would reach past its 2048 bytes.
        const std::optional<DatagramPayload> payload =
            length > kSlotSize ? std::nullopt
                               : DatagramPayload::of({slots_.get() + i * kSlotSize, length});
        if (!payload || payload->ts.size() > DatagramOrder::kMaxPayload) {
            ++stats_.foreign;
            continue;
        }
        if (payload->rtp_sequence) ++stats_.rtp_datagrams;
        order_.push(*payload, DatagramOrder::Clock::now());
        return true;
    }
}

Result<bool> UdpInput::next_datagram() {
    for (;;) {
        // The order is asked before the socket, and also after the end, when no more is received
        // but held datagrams still have to come out.
        const std::optional<std::span<const std::uint8_t>> due =
            order_.next(DatagramOrder::Clock::now(), ended());
        if (due) {
            payload_ = *due;
            if (!payload_.empty()) return true;
            continue;
        }
        if (ended()) return false;
        Result<bool> taken = take_received();
        if (!taken || !*taken) return taken;
    }
}

Result<void> UdpInput::wait(const CancelSignal& cancel) {
    // Datagrams waiting for those before them are due after a while, data or not.
    const std::optional<DatagramOrder::Clock::time_point> due = order_.deadline();
    if (!due) return wait_on(receiver_.fd(), cancel);
    // Rounded up, because 0.4 ms cut down to 0 would wake the caller before the datagram is due. A
    // deadline already past gives a negative rest, which becomes 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*due - DatagramOrder::Clock::now());
    return wait_on(receiver_.fd(), cancel, std::max(left, std::chrono::milliseconds(0)));
}

Result<std::size_t> UdpInput::read(std::span<std::uint8_t> dst) {
    // After the end, what still waits in order goes on.
    std::size_t filled = 0;
    while (filled < dst.size()) {
        if (payload_.empty()) {
            Result<bool> more = next_datagram();
            if (!more) return more.cause();
            if (!*more) break;
        }
        // A payload may span several reads: with 1316 bytes and room for 1000, the other 316 stay
        // in payload_ for the next call.
        const std::size_t take = std::min(payload_.size(), dst.size() - filled);
        std::memcpy(dst.data() + filled, payload_.data(), take);
        payload_ = payload_.subspan(take);
        filled += take;
    }
    return filled;
}

std::optional<UdpInputStats> UdpInput::udp_stats() const {
    // The counts kept here are copied, then completed with those that the order and the receiver
    // keep themselves.
    UdpInputStats stats = stats_;
    const DatagramOrderStats& order = order_.stats();
    stats.rtp_lost = order.missing;
    stats.late = order.late;
    stats.duplicates = order.duplicates;
    stats.reordered = order.reordered;
    stats.granted_buffer = receiver_.granted_buffer();
    stats.kernel_drops = receiver_.kernel_drops();
    return stats;
}

}  // namespace halvex
