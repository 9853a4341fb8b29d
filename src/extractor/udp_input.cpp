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

Result<bool> UdpInput::next_datagram() {
    for (;;) {
        if (next_ == received_) {
            Result<std::size_t> got = receiver_.receive(
                {slots_.get(), UdpReceiver::kBatch * kSlotSize}, kSlotSize, lengths_);
            if (!got) return got.cause();
            received_ = *got;
            next_ = 0;
            if (received_ == 0) return false;
            data_came();
        }
        const std::size_t i = next_++;
        ++stats_.datagrams;
        const std::size_t length = lengths_[i];
        const std::optional<DatagramPayload> payload =
            length > kSlotSize ? std::nullopt
                               : DatagramPayload::of({slots_.get() + i * kSlotSize, length});
        if (!payload) {
            ++stats_.foreign;
            continue;
        }
        if (payload->rtp_sequence) {
            ++stats_.rtp_datagrams;
            const std::uint16_t sequence = *payload->rtp_sequence;
            const auto jump =
                static_cast<std::uint16_t>(sequence - last_sequence_.value_or(sequence - 1) - 1);
            // A step back is a datagram out of order, not 65,000 lost.
            if (jump < 0x8000) {
                stats_.rtp_lost += jump;
                last_sequence_ = sequence;
            }
        }
        payload_ = payload->ts;
        if (!payload_.empty()) return true;
    }
}

Result<std::size_t> UdpInput::read(std::span<std::uint8_t> dst) {
    if (ended()) return std::size_t{0};
    std::size_t filled = 0;
    while (filled < dst.size()) {
        if (payload_.empty()) {
            Result<bool> more = next_datagram();
            if (!more) return more.cause();
            if (!*more) break;
        }
        const std::size_t take = std::min(payload_.size(), dst.size() - filled);
        std::memcpy(dst.data() + filled, payload_.data(), take);
        payload_ = payload_.subspan(take);
        filled += take;
    }
    return filled;
}

std::optional<UdpInputStats> UdpInput::udp_stats() const {
    UdpInputStats stats = stats_;
    stats.granted_buffer = receiver_.granted_buffer();
    stats.kernel_drops = receiver_.kernel_drops();
    return stats;
}

}  // namespace halvex
