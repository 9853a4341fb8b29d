// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/utf8.h"
#include "platform/working_file_names.h"
#include "wifi_share/percent_coding.h"
#include "wifi_share/share_page.h"
#include "wifi_share/token_gate.h"

namespace halvex {

namespace {

namespace fs = std::filesystem;

using Headers = std::vector<std::pair<std::string, std::string>>;

ShareResponse text_answer(int status, std::string_view body) {
    return {status, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::string(body)};
}

ShareResponse forbidden() {
    return text_answer(403, "Forbidden");
}
ShareResponse not_found() {
    return text_answer(404, "Not Found");
}
ShareResponse server_error() {
    return text_answer(500, "Server Error");
}

bool is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Component-wise prefix test; empty and "." components (a trailing slash, "a/./b") do not
// count, so "out/" contains "out/a.txt".
bool starts_with_folder(const fs::path& path, const fs::path& folder) {
    const auto significant = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const fs::path& part : p) {
            if (!part.empty() && part != ".") parts.push_back(part);
        }
        return parts;
    };
    const std::vector<fs::path> outer = significant(folder);
    const std::vector<fs::path> inner = significant(path);
    if (inner.size() < outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) return false;
    }
    return true;
}

// True when a "/"-separated component of `name` is exactly "..": "a..b.txt" is an ordinary
// name.
bool has_parent_component(std::string_view name) {
    while (true) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        name.remove_prefix(slash + 1);
    }
}

std::string_view last_component(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The value (as sent, empty without "=") of the first query piece whose key (the text before
// its first "=") is `key`, if any.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (piece.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// The first request header named `name` (ASCII case ignored), if any.
const std::string* first_header(const ShareRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (equals_ascii_ci(key, name)) return &value;
    }
    return nullptr;
}

// RFC 6266: a plain "filename" for clients that read no other (curl -J), with every byte
// outside printable ASCII (one for each character), the quote, the backslash and the percent sign
// as "_", then the extended parameter (RFC 5987) with the whole name, which browsers prefer.
// Neither can hold a quote, CR or LF, whatever the file is called.
std::string attachment(std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // one "_" for a whole UTF-8 character
        const bool kept = byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '%';
        plain.push_back(kept ? c : '_');
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
           percent_encode_component(name);
}

// A time as an HTTP date (RFC 9110 IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t seconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) return {};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// True when an If-Range header (or its absence) lets a Range apply: an entity tag that is
// the current strong ETag, or a date that is exactly the current Last-Modified (RFC 9110
// 13.1.5). A weak tag never matches.
bool if_range_holds(const ShareRequest& request, std::string_view etag,
                    std::string_view last_modified) {
    const std::string* value = first_header(request, "If-Range");
    if (value == nullptr) return true;
    const std::string_view v = trim(*value);
    if (v.starts_with('"') || v.starts_with("W/")) return v == etag;
    return !last_modified.empty() && v == last_modified;
}

// A Range value that names one range starting at or past the end of a `size`-byte body
// ("bytes=N-" or "bytes=N-M" with N >= size): unsatisfiable, 416.
bool range_past_end(std::string_view value, std::uint64_t size) {
    value = trim(value);
    if (!value.starts_with("bytes=")) return false;
    const std::string_view spec = value.substr(6);
    if (spec.find(',') != std::string_view::npos) return false;
    const std::size_t hyphen = spec.find('-');
    if (hyphen == std::string_view::npos) return false;
    const std::optional<std::uint64_t> start = parse_unsigned_decimal(trim(spec.substr(0, hyphen)));
    const std::string_view second = trim(spec.substr(hyphen + 1));
    if (!second.empty()) {
        const std::optional<std::uint64_t> end = parse_unsigned_decimal(second);
        if (!end || (start && *end < *start)) return false;
    }
    return start && *start >= size;
}

std::string content_range(const RequestedRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
           std::to_string(size);
}

// The archive's download name: the shared folder's own name, else the product's.
std::string archive_name(const fs::path& output_dir) {
    fs::path folder = output_dir.filename();
    if (folder.empty()) folder = output_dir.parent_path().filename();
    const std::string name = folder.native();
    const bool usable =
        !name.empty() && name != "." && name != ".." && name != "/" && is_valid_utf8(name);
    return (usable ? name : std::string(HALVEX_PRODUCT_NAME)) + ".zip";
}

// 64-bit FNV-1a, to fold what the archive is made of into its ETag.
void fold(std::uint64_t& hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
}
void fold(std::uint64_t& hash, std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    fold(hash, std::string_view(bytes, 8));
}

// Every listed file as one stored zip archive. The layout comes from the names and sizes
// of the listing, so the length is known before a byte is read and any window of it can be
// sent. The ETag stands for what the archive is made of (names, sizes, modification times,
// file identities): a resumed download whose If-Range no longer matches gets the whole new
// archive instead of a window of it.
ShareResponse zip_answer(const ShareRequest& request, const fs::path& output_dir,
                         bool with_incomplete) {
    std::vector<SharedFileSource> files = collect_shared_sources(output_dir, output_dir);
    if (!with_incomplete) {
        std::erase_if(files, [](const SharedFileSource& s) { return s.file.incomplete; });
    }
    std::vector<ZipMember> members;
    std::vector<fs::path> paths;
    members.reserve(files.size());
    paths.reserve(files.size());
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (SharedFileSource& source : files) {
        ZipMember member{std::move(source.file.name), source.file.size};
        dos_time_of(source.modified.tv_sec, member.dos_time, member.dos_date);
        fold(hash, member.name);
        fold(hash, std::string_view("\0", 1));
        fold(hash, member.size);
        fold(hash, static_cast<std::uint64_t>(source.modified.tv_sec));
        fold(hash, static_cast<std::uint64_t>(source.modified.tv_nsec));
        fold(hash, static_cast<std::uint64_t>(source.inode));
        members.push_back(std::move(member));
        paths.push_back(std::move(source.path));
    }
    ZipLayout layout(std::move(members));
    const std::uint64_t size = layout.size();
    char etag[24];
    std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(hash));

    Headers headers = {
        {"Content-Type", "application/zip"},
        {"Content-Disposition", attachment(archive_name(output_dir))},
        {"Accept-Ranges", "bytes"},
        {"ETag", etag},
    };
    std::optional<RequestedRange> range;
    if (const std::string* value = first_header(request, "Range");
        value != nullptr && if_range_holds(request, etag, {})) {
        if (range_past_end(*value, size)) {
            headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            headers[0] = {"Content-Type", "text/plain; charset=UTF-8"};
            return {416, std::move(headers), std::string("Range Not Satisfiable")};
        }
        range = parse_byte_range(*value, size);
    }
    if (!range) {
        return {200, std::move(headers),
                ZipArchiveStream(std::move(layout), std::move(paths), 0, size)};
    }
    headers.emplace_back("Content-Range", content_range(*range, size));
    return {206, std::move(headers),
            ZipArchiveStream(std::move(layout), std::move(paths), range->start,
                             range->end - range->start + 1)};
}

// The listing in the language and with the filter the query asks for ("lang=en", "q=…" as
// a form sends it, "+" for a space).
ShareResponse listing(const fs::path& output_dir, std::string_view token, std::string_view query) {
    SharePageView view;
    if (query_value(query, "lang") == std::optional<std::string_view>("en"))
        view.language = PageLanguage::English;
    if (const std::optional<std::string_view> q = query_value(query, "q")) {
        std::string spaced(*q);
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        view.filter = percent_decode_lossy(spaced);
    }
    const std::vector<SharedFile> files = collect_shared_files(output_dir, output_dir);
    return {
        200, {{"Content-Type", "text/html; charset=utf-8"}}, render_share_page(files, token, view)};
}

ShareResponse file_answer(const ShareRequest& request, const fs::path& path, bool in_page) {
    // Whatever keeps the file from opening (missing, not a regular file, a link loop, no
    // permission) answers "not found".
    std::uint64_t size = 0;
    Result<FileHandle> file = FileHandle::open_regular(path, size);
    struct stat st {};
    if (!file || ::fstat(file->fd(), &st) != 0) return not_found();

    // A strong validator: the file's identity, size and time of last change to the
    // nanosecond, which every write moves. A download resumed with If-Range gets the rest
    // of the same bytes, or the whole new file.
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx.%09ld\"",
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    const std::string last_modified = http_date(st.st_mtim.tv_sec);

    const std::string last = path.filename().native();
    // Shown in the page (a preview, a player): pictures, audio and video only, under their
    // own type, which the browser is told not to second-guess; everything else downloads.
    const std::string_view media = in_page ? inline_media_type(last) : std::string_view();
    Headers headers = {
        {"Content-Type",
         media.empty() ? std::string("application/octet-stream") : std::string(media)},
        {"Content-Disposition", media.empty()
                                    ? attachment(is_valid_utf8(last) ? last : std::string("file"))
                                    : std::string("inline")},
        {"Accept-Ranges", "bytes"},
        {"ETag", etag},
    };
    if (!media.empty()) headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!last_modified.empty()) headers.emplace_back("Last-Modified", last_modified);

    std::optional<RequestedRange> range;
    if (const std::string* value = first_header(request, "Range");
        value != nullptr && if_range_holds(request, etag, last_modified)) {
        range = parse_byte_range(*value, size);
    }
    if (!range) return {200, std::move(headers), FileBody{std::move(*file), 0, size}};

    if (::lseek(file->fd(), static_cast<off_t>(range->start), SEEK_SET) < 0) return server_error();
    headers.emplace_back("Content-Range", content_range(*range, size));
    return {206, std::move(headers),
            FileBody{std::move(*file), range->start, range->end - range->start + 1}};
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<RequestedRange> parse_byte_range(std::string_view value, std::uint64_t size) {
    value = trim(value);
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit) || size == 0) return std::nullopt;
    const std::string_view spec = value.substr(kUnit.size());
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    const std::size_t hyphen = spec.find('-');
    if (hyphen == std::string_view::npos) return std::nullopt;
    const std::string_view first = trim(spec.substr(0, hyphen));
    const std::string_view second = trim(spec.substr(hyphen + 1));

    if (first.empty()) {  // suffix form: the last N bytes
        const std::optional<std::uint64_t> n = parse_unsigned_decimal(second);
        if (!n || *n == 0) return std::nullopt;
        return RequestedRange{*n > size ? 0 : size - *n, size - 1};
    }
    const std::optional<std::uint64_t> start = parse_unsigned_decimal(first);
    if (!start || *start >= size) return std::nullopt;
    std::uint64_t end = size - 1;
    if (!second.empty()) {
        const std::optional<std::uint64_t> last = parse_unsigned_decimal(second);
        if (!last) return std::nullopt;
        end = std::min(*last, size - 1);
    }
    if (*start > end) return std::nullopt;
    return RequestedRange{*start, end};
}

std::optional<std::string> presented_token(std::optional<std::string_view> query) {
    if (!query) return std::nullopt;
    const std::optional<std::string_view> value = query_value(*query, "t");
    if (!value) return std::nullopt;
    return percent_decode_lossy(*value);
}

std::optional<std::string_view> query_of(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    return target.substr(question + 1);
}

bool share_token_matches(std::optional<std::string_view> query, std::string_view token) {
    const std::optional<std::string> value = presented_token(query);
    return value && constant_time_equals(*value, token);
}

ShareResponse handle_share_request(const ShareRequest& request, const fs::path& output_dir,
                                   std::string_view token) {
    const std::string_view target = request.target;
    std::string_view path = target.substr(0, target.find('?'));
    const std::optional<std::string_view> query = query_of(target);
    if (!share_token_matches(query, token)) return forbidden();

    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string name = percent_decode_lossy(path);
    if (has_parent_component(name)) return forbidden();
    if (name.ends_with(".DS_Store") || is_working_file_name(last_component(name)))
        return not_found();
    if (name.empty()) {
        if (query_value(*query, "zip"))
            return zip_answer(request, output_dir, query_value(*query, "incomplete").has_value());
        return listing(output_dir, token, *query);
    }

    const fs::path joined = output_dir / name;
    if (!starts_with_folder(joined, output_dir)) return forbidden();
    // No file name can hold a NUL byte: the system would see only the part before it.
    if (name.find('\0') != std::string::npos) return not_found();
    return file_answer(request, joined, query_value(*query, "inline").has_value());
}

}  // namespace halvex
