// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "extractor/datagram_order.h"
#include "extractor/input_source.h"
#include "platform/udp_address.h"
#include "platform/udp_receiver.h"

namespace halvex {

// A transport stream received over UDP: datagrams are taken in batches, each one's
// transport-stream bytes (plain, or behind an RTP header: see DatagramPayload) are put back
// in the order they were sent, without repeats (see DatagramOrder), and passed on; anything
// else is ignored. Datagrams lost on the way leave their packets out, which the continuity
// counters then show, as a tuner's losses do. It ends only after the idle limit (or by
// cancelling).
class UdpInput final : public InputSource {
  public:
    static Result<std::unique_ptr<InputSource>> open(const UdpAddress& address,
                                                     std::chrono::milliseconds idle);

    Result<std::size_t> read(std::span<std::uint8_t> dst) override;
    Result<void> wait(const CancelSignal& cancel) override;
    std::optional<UdpInputStats> udp_stats() const override;

    // A receiver as open() sets it up.
    UdpInput(UdpReceiver receiver, std::chrono::milliseconds idle)
        : InputSource(idle), receiver_(std::move(receiver)) {}

  private:
    // Room for any datagram on an Ethernet path; a larger one is foreign.
    static constexpr std::size_t kSlotSize = 2048;

    // Takes the next datagram's payload in order into `payload_`; false when none is due.
    Result<bool> next_datagram();
    // Hands the next received datagram to the order; false when none was received.
    Result<bool> take_received();

    UdpReceiver receiver_;
    std::unique_ptr<std::uint8_t[]> slots_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(UdpReceiver::kBatch * kSlotSize);
    std::array<std::size_t, UdpReceiver::kBatch> lengths_{};
    std::size_t received_ = 0;               // datagrams in the slots
    std::size_t next_ = 0;                   // the next of them to look at
    std::span<const std::uint8_t> payload_;  // of the current datagram, not passed on yet
    DatagramOrder order_;
    UdpInputStats stats_;
};

}  // namespace halvex
