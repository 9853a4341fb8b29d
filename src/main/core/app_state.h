#pragma once

#include <string_view>

#include "extractor/extraction_session.h"
#include "wifi_share/share_server.h"

namespace halvex {

inline constexpr std::string_view kAppVersion = HALVEX_VERSION;

// The single shared state of the application, created once at start and handed to the
// command handlers. `cancel_flag` and `extraction_running` come from ExtractionFlags;
// `share` holds the running Wi-Fi share (its server, token and address) under its lock,
// stopping is destroying it, and the share commands report its state.
struct AppState : ExtractionFlags {
    ShareSlot share;
};

}  // namespace halvex
