#pragma once

#include <string_view>

#include "extractor/extraction_worker.h"
#include "wifi_share/share_server.h"

namespace halvex {

inline constexpr std::string_view kProductName = "HalvexExtractor";
inline constexpr std::string_view kAppVersion = HALVEX_VERSION;

// The single shared state of the application, created once at start and handed to the
// command handlers. `extraction` (from ExtractionFlags) runs the extraction sessions on a
// thread it owns, which the application joins before the desktop services go; `wifi_stop`
// and `wifi_state` come from ShareFlags: `wifi_stop` owns the running share (its
// server and token) under its lock, and stopping is destroying it; `wifi_state` is the
// state the share commands report. Lock order: `wifi_stop`, then `wifi_state`.
struct AppState : ExtractionFlags, ShareFlags {};

}  // namespace halvex
