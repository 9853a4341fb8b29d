// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/page_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string_view>

#include "main/gobject_ptr.h"
#include "main/page/page_asset.h"

namespace halvex {

namespace {

// Answers requests for the registered scheme from the files embedded in the executable.
// Registration gives WebKit the serve callback and a heap copy of the host. For each request,
// serve compares the host, loads the file for the path and passes it to finish, which builds the
// response and completes the request; a wrong host or unknown path takes the same way out with a
// 404.
struct SchemeData {
    std::string host;
};

// The host part of `uri`, or nullopt when it does not parse.
std::optional<std::string> host_of(const char* uri) {
    GError* raw_error = nullptr;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, &raw_error);
    const GErrorPtr error(raw_error);
    if (parsed == nullptr) return std::nullopt;
    const char* host = g_uri_get_host(parsed);
    // The host points into `parsed`, so it is copied before the unref below. A URI that parses but
    // has no host gives an empty string, not nullopt.
    std::optional<std::string> result = host != nullptr ? std::optional<std::string>(host) : "";
    g_uri_unref(parsed);
    return result;
}

// Hands `bytes` to GLib without copying them.
GBytes* bytes_of(std::string bytes) {
    // Moved to the heap before data() is read: a short string keeps its characters inside the
    // object itself, so a pointer taken before the move would not follow them.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    const void* data = owned->data();
    const gsize size = owned->size();
    return g_bytes_new_with_free_func(
        data, size, [](gpointer s) { std::unique_ptr<std::string>(static_cast<std::string*>(s)); },
        owned.release());
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason,
            std::string_view mime_type, std::string body) {
    // Read before the body is moved away in the next step.
    const gint64 length = static_cast<gint64>(body.size());
    GBytes* bytes = bytes_of(std::move(body));
    const auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference, so the bytes live until it is done with them.
    g_bytes_unref(bytes);
    const auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    const std::string type(mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // The page is part of the program: a new build must never show yesterday's files.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes `headers`
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scheme = *static_cast<const SchemeData*>(data);
    const auto host = host_of(webkit_uri_scheme_request_get_uri(request));
    // A nullopt host equals no string, so a URI that does not parse falls through to the 404.
    if (host == scheme.host) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (auto asset = load_page_asset(path != nullptr ? path : "/")) {
            finish(request, 200, "OK", asset->mime_type, std::move(asset->bytes));
            return;
        }
    }
    finish(request, 404, "Not Found", "text/plain; charset=utf-8", "Not found\n");
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme,
                          const std::string& host) {
    // WebKit owns the SchemeData from here on and deletes it through the last callback.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), serve, std::make_unique<SchemeData>(SchemeData{host}).release(),
        [](gpointer data) { std::unique_ptr<SchemeData>(static_cast<SchemeData*>(data)); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halvex
