#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// One entry of the share listing.
struct SharedFile {
    std::string name;        // path relative to the shared folder, "/" between folders, valid UTF-8
    std::uint64_t size = 0;  // bytes, as the directory enumeration reports them

    bool operator==(const SharedFile&) const = default;
};

// Every regular file (links followed) under `folder`, at any depth, named relative to
// `root`, sorted by the UTF-8 bytes of the name. Files named exactly ".DS_Store" are left
// out, as are entries that cannot be read; a folder that cannot be enumerated contributes
// nothing. A folder link that leads back to a folder already being walked is not entered
// again. Never fails.
std::vector<SharedFile> collect_shared_files(const std::filesystem::path& folder,
                                             const std::filesystem::path& root);

// A shared file, where it lies on disk (its name is lossy where the path is not UTF-8), and
// what tells one version of it from another.
struct SharedFileSource {
    SharedFile file;
    std::filesystem::path path;
    timespec modified{};  // the time of its last change
    ino_t inode = 0;
};

// collect_shared_files with each file's path, in the same order.
std::vector<SharedFileSource> collect_shared_sources(const std::filesystem::path& folder,
                                                     const std::filesystem::path& root);

// Replaces "&", "<", ">" and the double quote by their HTML entities; the apostrophe stays.
std::string html_escape(std::string_view text);

// A byte count for people, in multiples of 1,024: "1023 B", "1.5 KB", "4.8 MB", "1.00 GB".
std::string format_size(std::uint64_t bytes);

// The emoji shown beside a file, chosen by its extension (ASCII case ignored):
// video 🎬, app package 📱, archive 📦, anything else 📁.
std::string_view file_icon(std::string_view name);

// The complete listing page (UTF-8 HTML) for `files` in the given order; every link
// carries `token` as its "t" query parameter. When there are files, a link under the count
// downloads them all as one zip archive (the root with the query key "zip").
std::string render_share_page(const std::vector<SharedFile>& files, std::string_view token);

}  // namespace halvex
