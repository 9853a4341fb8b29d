// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace halvex {

// Serves the embedded page under `scheme`://`host`/ on `context`: each file with its MIME
// type in the response's Content-Type header (where fetch() sees it too), and a real 404
// response for a path the page does not have or another host. The scheme is registered
// as secure (the page is a secure context) and CORS-enabled. Call once, before the first
// view loads.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme,
                          const std::string& host);

}  // namespace halvex
