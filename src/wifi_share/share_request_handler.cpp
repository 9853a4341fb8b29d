#include "wifi_share/share_request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/utf8.h"
#include "wifi_share/percent_coding.h"
#include "wifi_share/share_page.h"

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

// RFC 6266 / RFC 5987 extended parameter only: the encoded name can hold no quote, CR or LF,
// whatever the file is called.
std::string attachment(std::string_view name) {
    return "attachment; filename*=UTF-8''" + percent_encode_component(name);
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
ShareResponse zip_answer(const ShareRequest& request, const fs::path& output_dir) {
    std::vector<SharedFileSource> files = collect_shared_sources(output_dir, output_dir);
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
    if (const std::string* value = first_header(request, "Range")) {
        const std::string* if_range = first_header(request, "If-Range");
        if (if_range == nullptr || trim(*if_range) == etag) range = parse_byte_range(*value, size);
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

ShareResponse listing(const fs::path& output_dir, std::string_view token) {
    const std::vector<SharedFile> files = collect_shared_files(output_dir, output_dir);
    return {200, {{"Content-Type", "text/html; charset=utf-8"}}, render_share_page(files, token)};
}

ShareResponse file_answer(const ShareRequest& request, const fs::path& path) {
    // Whatever keeps the file from opening (missing, not a regular file, a link loop, no
    // permission) answers "not found".
    std::uint64_t size = 0;
    Result<FileHandle> file = FileHandle::open_regular(path, size);
    if (!file) return not_found();

    const std::string last = path.filename().native();
    Headers headers = {
        {"Content-Type", "application/octet-stream"},
        {"Content-Disposition", attachment(is_valid_utf8(last) ? last : std::string("file"))},
        {"Accept-Ranges", "bytes"},
    };

    std::optional<RequestedRange> range;
    if (const std::string* value = first_header(request, "Range")) {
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

bool share_token_matches(std::optional<std::string_view> query, std::string_view token) {
    if (!query) return false;
    const std::optional<std::string_view> value = query_value(*query, "t");
    return value && percent_decode_lossy(*value) == token;
}

ShareResponse handle_share_request(const ShareRequest& request, const fs::path& output_dir,
                                   std::string_view token) {
    const std::string_view target = request.target;
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::optional<std::string_view> query = question == std::string_view::npos
                                                      ? std::nullopt
                                                      : std::optional(target.substr(question + 1));
    if (!share_token_matches(query, token)) return forbidden();

    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string name = percent_decode_lossy(path);
    if (name.find("..") != std::string::npos) return forbidden();
    if (name.ends_with(".DS_Store")) return not_found();
    if (name.empty()) {
        if (query_value(*query, "zip")) return zip_answer(request, output_dir);
        return listing(output_dir, token);
    }

    const fs::path joined = output_dir / name;
    if (!starts_with_folder(joined, output_dir)) return forbidden();
    // No file name can hold a NUL byte: the system would see only the part before it.
    if (name.find('\0') != std::string::npos) return not_found();
    return file_answer(request, joined);
}

}  // namespace halvex
