#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace halvex {

namespace detail {
struct StopChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned pending = 0;  // stop messages sent and not yet received
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

// Sending end of a one-way channel whose messages carry no data. Move-only.
class StopSender {
  public:
    explicit StopSender(std::shared_ptr<detail::StopChannelState> state)
        : state_(std::move(state)) {}
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    // Sends one stop message; false when the receiving end is gone (nobody will read it).
    bool send();
    // Waits until the receiving end has been dropped, at most `timeout`; true if it has.
    bool wait_receiver_gone(std::chrono::milliseconds timeout);

  private:
    void release();
    std::shared_ptr<detail::StopChannelState> state_;
};

// Receiving end, owned by the server thread. Dropping it tells the sender that the
// receiver is gone.
class StopReceiver {
  public:
    explicit StopReceiver(std::shared_ptr<detail::StopChannelState> state)
        : state_(std::move(state)) {}
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&&) = delete;
    StopReceiver(const StopReceiver&) = delete;
    StopReceiver& operator=(const StopReceiver&) = delete;
    ~StopReceiver();

    // Takes one stop message, waiting for it at most `timeout`; false when none came. A
    // channel whose sender is gone just yields nothing.
    bool receive_for(std::chrono::milliseconds timeout);

  private:
    std::shared_ptr<detail::StopChannelState> state_;
};

// A new channel: its sending and its receiving end.
std::pair<StopSender, StopReceiver> make_stop_channel();

}  // namespace halvex
