// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

#include "extractor/extraction_worker.h"
#include "wifi_share/share_server.h"

namespace halvex {

inline constexpr std::string_view kAppVersion = HALVEX_VERSION;

// The single shared state of the application, created once at start and handed to the
// command handlers. `extraction` runs the extraction sessions on a thread it owns, which
// the application joins before the desktop services go; `share` holds the running Wi-Fi
// share (its server, token and address) under its lock, stopping is destroying it, and the
// share commands report its state.
struct AppState {
    ExtractionWorker extraction;
    ShareSlot share;
};

}  // namespace halvex
