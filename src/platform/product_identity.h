// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace halvex {

// The product's name and its application id, as the build defines them (CMakeLists.txt).
// The name is also the folder of the application's own data, state and cache under the
// user's base folders; the id names its desktop entry, metadata, icons and window.
inline constexpr std::string_view kProductName = HALVEX_PRODUCT_NAME;
inline constexpr std::string_view kAppId = HALVEX_APP_ID;

}  // namespace halvex
