/*
 * Carries counted stop messages between two threads through one shared state guarded by its mutex.
 * Sending a message or losing either end notifies the condition variable, so a thread waiting on
 * the other side wakes and rechecks its condition. Both ends hold the state by shared pointer, so
 * it outlives whichever goes first.
 */
#include "wifi_share/stop_channel.h"

namespace halvex {

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    release();
}

// A moved-from sender has no state and returns at once; the reset at the end lets a later call do
// the same.
void StopSender::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool StopSender::send() {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        ++state_->pending;
    }
    state_->changed.notify_all();
    return true;
}

bool StopSender::wait_receiver_gone(std::chrono::milliseconds timeout) {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return !state_->receiver_alive; });
}

StopReceiver::~StopReceiver() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }
    state_->changed.notify_all();
}

bool StopReceiver::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->pending > 0; })) return false;
    // Takes one message and leaves the others: after two send() calls, two receives succeed.
    --state_->pending;
    return true;
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
    auto state = std::make_shared<detail::StopChannelState>();
    return {StopSender(state), StopReceiver(state)};
}

}  // namespace halvex
