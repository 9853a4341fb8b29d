// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/file_handle.h"
#include "wifi_share/zip_archive_stream.h"

namespace halvex {

// One HTTP request as the server received it. The method is not part of it: every method
// is answered the same way.
struct ShareRequest {
    std::string target;                                        // path and query, not decoded
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

// A window of an open file to send as the response body.
struct FileBody {
    FileHandle file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The answer to one request. The server adds its own standard headers (Date,
// Content-Length, Connection).
struct ShareResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::variant<std::string, FileBody, ZipArchiveStream> body;
};

// An inclusive byte range of a file, as an HTTP Range header asks for it.
struct RequestedRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const RequestedRange&) const = default;
};

// The single range a Range header value asks for in a file of `size` bytes, or none when
// the whole file is to be served: another unit, several ranges, an empty file, numbers that
// are not plain unsigned decimals, or a range that cannot be satisfied. The end is lowered
// to the last byte; a suffix range "-N" longer than the file covers the whole file.
// Nothing is ever answered 416 (RFC 9110 lets a server ignore Range).
std::optional<RequestedRange> parse_byte_range(std::string_view value, std::uint64_t size);

// Parses a non-empty run of ASCII digits without sign or spaces; none on anything else or
// on a value above 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The percent-decoded value of the first "t" key of the query (the text after the first
// "?", or none); none without a query or such a key.
std::optional<std::string> presented_token(std::optional<std::string_view> query);

// The query of a request target: the text after its first "?", or none.
std::optional<std::string_view> query_of(std::string_view target);

// True when the query carries `token` as presented_token, compared in constant time.
bool share_token_matches(std::optional<std::string_view> query, std::string_view token);

// Answers one request to the share of `output_dir` guarded by `token`: 403 without the
// token or for a name with "..", 404 for ".DS_Store" and for what is not a readable regular
// file, the listing page at the root, else the file (whole, or one byte range) streamed from
// the open file. The root with the query key "zip" (as in "/?t=TOKEN&zip") is every listed
// file as one stored zip archive, made while it is sent, with its length known in advance,
// an ETag, and single byte ranges (honoured only while an If-Range still matches the
// ETag). Never fails; text answers are "text/plain; charset=UTF-8".
ShareResponse handle_share_request(const ShareRequest& request,
                                   const std::filesystem::path& output_dir, std::string_view token);

}  // namespace halvex
