#pragma once

#include <string_view>

#include "extractor/extraction_session.h"
#include "wifi_share/share_server.h"

namespace halvex {

inline constexpr std::string_view kProductName = "HalvexExtractor";
inline constexpr std::string_view kAppVersion = HALVEX_VERSION;

// The single shared state of the application, created once at start and handed to the
// command handlers. `cancel_flag` and `extraction_running` come from ExtractionFlags,
// `wifi_stop` and `wifi_state` from ShareFlags.
struct AppState : ExtractionFlags, ShareFlags {};

}  // namespace halvex
