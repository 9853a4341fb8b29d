// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// What is known of a file that an extraction left incomplete.
struct Incompleteness {
    std::uint64_t declared_size = 0;  // the size the broadcast announced
    std::uint64_t missing_bytes = 0;  // of those, the bytes the file lacks

    bool operator==(const Incompleteness&) const = default;
};

// One entry of the share listing.
struct SharedFile {
    std::string name;        // path relative to the shared folder, "/" between folders, valid UTF-8
    std::uint64_t size = 0;  // bytes, as the directory enumeration reports them
    // Set when the file is known to be incomplete: the state a repair run keeps beside it
    // says so (and still fits the file), or the folder's last extraction report lists it as
    // truncated and the file has not changed since.
    std::optional<Incompleteness> incomplete = std::nullopt;

    bool operator==(const SharedFile&) const = default;
};

// Every regular file (links followed) under `folder`, at any depth, named relative to
// `root`, sorted by the UTF-8 bytes of the name, with what makes a file incomplete. Files
// named exactly ".DS_Store" and an extraction's working files (part files, kept repair
// state, a report being written) are left out, as are entries that cannot be read; a folder that
// cannot be enumerated contributes nothing. A folder link that leads back to a folder already being
// walked is not entered again. Never fails.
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

// The languages of the listing page: Persian (right to left) unless the phone asks for
// English with the query key "lang=en".
enum class PageLanguage { Persian, English };

// What the listing page shows besides the files.
struct SharePageView {
    PageLanguage language = PageLanguage::Persian;
    // The filter as typed (the query key "q" of a page sent without its script); only the
    // files whose names hold it, ignoring case, are listed.
    std::string filter = {};
};

// True when `name` holds `filter`, with case ignored (Unicode simple case folding is not
// needed for the ASCII letters of file names; other letters are compared as they are).
bool name_matches_filter(std::string_view name, std::string_view filter);

// The Content-Type under which a file can be shown in the page itself, by its extension
// (ASCII case ignored): pictures, audio and video (never a type that can run script, such as
// SVG or HTML); empty for every other file.
std::string_view inline_media_type(std::string_view name);

// The complete listing page (UTF-8 HTML) for `files` in the given order; every link
// carries `token` as its "t" query parameter. Each card has the name (wrapped, never cut),
// the size, a badge with the share missing for an incomplete file, and for pictures a
// lazily loaded preview, for audio and video a player. When there are files, a link under
// the count downloads them all as one zip archive (the root with the query key "zip"),
// without the incomplete ones, and a second link, shown when there are incomplete files,
// with them ("zip&incomplete"). A filter field narrows the cards as one types (the page's
// script); without the script it sends "q" and the page comes back narrowed.
std::string render_share_page(const std::vector<SharedFile>& files, std::string_view token,
                              const SharePageView& view = {});

}  // namespace halvex
