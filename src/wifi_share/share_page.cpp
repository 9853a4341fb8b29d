// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "extractor/repair_state.h"
#include "logging/report.h"
#include "platform/utf8.h"
#include "platform/working_file_names.h"
#include "wifi_share/percent_coding.h"

namespace halvex {

namespace {

namespace fs = std::filesystem;

// Identity of a folder, to notice a link that leads back into the walk.
using FolderId = std::pair<dev_t, ino_t>;

// Recurses depth first, appending to `out` in directory order, so the caller has to sort.
// `ancestors` holds the identities of the folders on the current path, and `relative` is the
// prefix of every name produced here. A folder that cannot be read adds nothing, and the rest of
// the walk goes on, as each call has its own error code.
void walk(const fs::path& folder, const fs::path& relative, std::vector<FolderId>& ancestors,
          std::vector<SharedFileSource>& out, std::vector<fs::path>& repair_states) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    const FolderId id{st.st_dev, st.st_ino};
    // Compared by device and inode, since a link gives the same folder a new path each time round.
    // With `a/loop` linking to `a`, the second visit to `a` finds its own id in the list and
    // returns; without this the recursion would not end by itself.
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return;
    ancestors.push_back(id);

    std::error_code ec;
    // The error_code overloads keep an unreadable folder from throwing. After a failed increment
    // the loop ends, and the entries found so far stay in `out`.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const fs::path name = path.filename();
        // One stat per entry (links followed) gives its kind, size and version.
        struct stat entry {};
        // A dangling link or an entry deleted since it was listed fails here and is skipped.
        if (::stat(path.c_str(), &entry) != 0) continue;
        if (S_ISREG(entry.st_mode)) {
            // Recorded before the working-file test below, which may skip the entry:
            // mark_incomplete needs the path even where the state itself is not shared.
            if (name.native().ends_with(kRepairStateSuffix)) repair_states.push_back(path);
            if (name == ".DS_Store" || is_working_file_name(name.native())) continue;
            // On this platform "/" is the only separator, so the native form is already
            // the shared form; a backslash is an ordinary character of a file name.
            out.push_back({{path_text(relative / name), static_cast<std::uint64_t>(entry.st_size)},
                           path,
                           entry.st_mtim,
                           entry.st_ino});
        } else if (S_ISDIR(entry.st_mode)) {
            // `relative / name` grows with the depth, so a file `c.mp4` in `a/b` is named
            // `a/b/c.mp4`. Entries that are neither regular files nor folders, such as sockets and
            // pipes, are not shared.
            walk(path, relative / name, ancestors, out, repair_states);
        }
    }
    // Each push has its pop, since the early returns come before the push. Only folders above the
    // current one count as a loop, so a folder reached by two separate links side by side is
    // listed under both names.
    ancestors.pop_back();
}

// What the state kept beside `source` says is missing, when it is a state that describes a
// file of the size the file has now.
std::optional<Incompleteness> from_repair_state(const fs::path& state_path,
                                                const SharedFileSource& source) {
    const std::optional<RepairState> state = read_repair_state(state_path);
    // The file already has its full declared length here, so its size alone would not show the
    // gaps. With 1000 bytes declared and 700 held, 300 are missing. A state for another size
    // describes other content and is ignored, which leaves the file open to the report check in
    // mark_incomplete.
    if (!state || state->declared_size != source.file.size) return std::nullopt;
    return Incompleteness{state->declared_size, state->declared_size - state->held.total()};
}

// Marks the files that are incomplete: those with a repair state beside them, then those
// that the folder's extraction report lists as truncated, unless they changed after it was
// written (a later run completed them, or something else replaced them).
void mark_incomplete(const fs::path& root, std::vector<SharedFileSource>& files,
                     const std::vector<fs::path>& repair_states) {
    // Goes first because a state takes precedence: the report pass skips files that already have a
    // value.
    if (!repair_states.empty()) {
        for (SharedFileSource& source : files) {
            fs::path state_path = source.path;
            // `+=` appends to the file name itself, where `/=` would add a path component. Both
            // paths came from the same directory iteration in walk, so they have the same prefix
            // and compare equal as text.
            state_path += kRepairStateSuffix;
            if (std::find(repair_states.begin(), repair_states.end(), state_path) ==
                repair_states.end())
                continue;
            source.file.incomplete = from_repair_state(state_path, source);
        }
    }

    const fs::path report_path = root / kReportFileName;
    struct stat report_stat {};
    // The report's modification time is needed below, so a missing report, or one that is not a
    // regular file, ends the pass here. Marks made from repair states stay.
    if (::stat(report_path.c_str(), &report_stat) != 0 || !S_ISREG(report_stat.st_mode)) return;
    Result<std::optional<std::string>> text = read_last_diagnostic_report(root);
    if (!text || !*text) return;
    const std::optional<Report> report = parse_report(**text);
    if (!report) return;
    // Compares seconds, then nanoseconds. A file written at the same instant as the report counts
    // as not newer, so the report still applies to it.
    const auto not_newer = [&](const timespec& t) {
        const timespec& r = report_stat.st_mtim;
        return t.tv_sec < r.tv_sec || (t.tv_sec == r.tv_sec && t.tv_nsec <= r.tv_nsec);
    };
    for (const FileSummary& entry : report->files) {
        if (!entry.truncated && entry.missing_bytes == 0) continue;
        // Binary search: `files` must already be sorted by name with the same byte comparison. The
        // report's names match only if they are relative to the same root, as this pass compares
        // whole names.
        const auto it = std::lower_bound(
            files.begin(), files.end(), entry.name,
            [](const SharedFileSource& s, const std::string& name) { return s.file.name < name; });
        if (it == files.end() || it->file.name != entry.name || it->file.incomplete) continue;
        if (!not_newer(it->modified)) continue;
        // Taking the larger size keeps the subtraction below from wrapping when the file is longer
        // than the report declares. With 1000 declared, 600 on disk and no missing count, 400 are
        // missing; with 0 declared, `declared` becomes 600 and 0 are missing, yet the file is
        // still marked.
        const std::uint64_t declared = std::max(entry.declared_size, it->file.size);
        const std::uint64_t missing =
            entry.missing_bytes > 0 ? entry.missing_bytes : declared - it->file.size;
        // The cap keeps the missing bytes within the declared size, so missing_share cannot exceed
        // 100% for these entries.
        it->file.incomplete = Incompleteness{declared, std::min(missing, declared)};
    }
}

std::string format_quotient(double value, int decimals, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, value, unit);
    return buffer;
}

// The page's words in one language.
struct PageTexts {
    // kPersian and kEnglish fill these fields by position, so a field added or moved here needs
    // the same change in both tables. The texts go into the page unescaped and must therefore be
    // valid HTML as they stand.
    std::string_view lang, dir;
    std::string_view align;
    // `files_available` starts with a space because the page writes the count directly before it.
    std::string_view heading, subtitle, files_available, download, download_all, empty;
    std::string_view filter_label, no_match, incomplete_badge, incomplete_note, include_incomplete;
    // The language that the page's switch link leads to, not the page's own: its name as link
    // text, and its code for the link's lang attribute.
    std::string_view other_language, other_lang;
};

// {p} stands for the share missing, {n} for a count.
constexpr PageTexts kPersian = {
    "fa",
    "rtl",
    "right",
    "هالوکس مدیا",
    "اشتراک\u200cگذاری محلی",
    " فایل در دسترس \U0001F4E6",
    "دانلود",
    "دانلود همه (zip)",
    "پوشه خالی است",
    "پالایش نام\u200cها",
    "هیچ فایلی با این نام نیست",
    "ناقص: {p} کم دارد",
    "{n} فایل ناقص در zip نیست. ",
    "zip همراه فایل\u200cهای ناقص",
    "English",
    "en",
};

constexpr PageTexts kEnglish = {
    "en",
    "ltr",
    "left",
    "Halvex Media",
    "Local sharing",
    " files available \U0001F4E6",
    "Download",
    "Download all (zip)",
    "The folder is empty",
    "Filter names",
    "No file name matches",
    "Incomplete: {p} missing",
    "Incomplete files left out of the zip: {n}. ",
    "Include incomplete files (zip)",
    "فارسی",
    "fa",
};

// From this many files on, the page has a filter field.
constexpr std::size_t kFilterFrom = 6;

// Only the layout direction and the text alignment differ between languages. They are marked in
// the sheet as {dir} and {align} and filled in below.
std::string style(const PageTexts& t) {
    std::string css =
        "  * { box-sizing: border-box; margin: 0; padding: 0; }\n"
        "  html { background: #0b0b0b; }\n"
        "  body { min-height: 100vh; font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; "
        "background: #0b0b0b; color: #f0edf5; padding: 28px 24px 36px; direction: {dir}; }\n"
        "  .share-wrap { max-width: 620px; margin: 0 auto; }\n"
        "  header { padding: 6px 0 26px; border-bottom: 1px solid #2d2d2d; text-align: {align}; }\n"
        "  h1 { color: #b986ff; font-size: 1.78em; line-height: 1.25; font-weight: 500; }\n"
        "  .dish { margin-inline-start: 10px; }\n"
        "  .subtitle { color: #8e8994; margin-top: 10px; font-size: 1.02em; }\n"
        "  .language { display: inline-block; margin-top: 10px; color: #b986ff; }\n"
        "  .count { color: #27a98f; text-align: {align}; margin: 28px 2px 18px; font-size: "
        "1.08em; }\n"
        "  .download-all { margin: 0 2px 18px; }\n"
        "  .download-all .download-pill { padding: 0 22px; }\n"
        "  .incomplete-note { color: #ffb36b; margin: -6px 2px 18px; line-height: 1.6; }\n"
        "  .incomplete-note a { color: #ffcf9e; }\n"
        "  .filter { margin: 0 2px 18px; }\n"
        "  .filter input { width: 100%; min-height: 48px; padding: 0 16px; border-radius: 12px; "
        "border: 1px solid #3a3540; background: #141414; color: #f0edf5; font: inherit; }\n"
        "  .no-match { text-align: center; color: #77717d; margin: 24px 0; }\n"
        "  ul { list-style: none; }\n"
        "  .file-card { min-height: 100px; display: flex; flex-wrap: wrap; align-items: center; "
        "gap: 12px 16px; padding: 14px 20px; margin-bottom: 10px; background: #1b1b1b; "
        "border-radius: 12px; box-shadow: 0 1px 0 rgba(255,255,255,0.03), 0 8px 20px "
        "rgba(0,0,0,0.18); }\n"
        "  .file-card[hidden] { display: none; }\n"
        "  .download-pill { flex: 0 0 auto; min-width: 96px; min-height: 48px; padding: 0 18px; "
        "display: "
        "inline-flex; align-items: center; justify-content: center; border-radius: 999px; "
        "background: #b56cff; color: #111; text-decoration: none; font-weight: 800; }\n"
        "  .file-card > .download-pill { order: 1; margin-inline-start: auto; }\n"
        "  .file-body { flex: 1 1 220px; min-width: 0; }\n"
        "  .file-link { display: flex; align-items: center; gap: 16px; color: #e8e5ec; "
        "text-decoration: none; }\n"
        "  .file-icon { flex: 0 0 42px; text-align: center; font-size: 2em; }\n"
        "  .file-meta { flex: 1; min-width: 0; display: flex; flex-direction: column; "
        "align-items: flex-start; }\n"
        "  .file-name { max-width: 100%; overflow-wrap: anywhere; text-align: {align}; "
        "font-size: 1.12em; line-height: 1.35; }\n"
        "  .file-size { color: #8c8790; margin-top: 4px; font-size: 0.95em; white-space: "
        "nowrap; }\n"
        "  .badge { margin-top: 6px; padding: 2px 10px; border-radius: 999px; background: "
        "#4a2b12; color: #ffcf9e; font-size: 0.88em; }\n"
        "  .preview { display: block; max-width: 100%; max-height: 200px; margin-top: 10px; "
        "border-radius: 8px; background: #111; }\n"
        "  .player { display: block; width: 100%; margin-top: 10px; }\n"
        "  video.player { max-height: 240px; background: #000; border-radius: 8px; }\n"
        "  .empty { text-align: center; color: #77717d; margin-top: 44px; background: #1b1b1b; "
        "border-radius: 12px; padding: 28px; }\n";
    const std::pair<std::string_view, std::string_view> slots[] = {
        {"{dir}", t.dir},
        {"{align}", t.align},
    };
    // Only the exact slot texts are replaced, so the sheet's own braces are left alone. {align}
    // occurs several times, which is why this loops where `replaced` handles a single occurrence.
    for (const auto& [slot, value] : slots) {
        for (std::size_t at = css.find(slot); at != std::string::npos; at = css.find(slot, at)) {
            css.replace(at, slot.size(), value);
            // Resumes after the inserted value, so the search never looks inside text it has just
            // written.
            at += value.size();
        }
    }
    return css;
}

// Narrows the cards as one types; the page works without it (the form sends "q").
constexpr std::string_view kFilterScript = R"(<script>
(() => {
  const field = document.getElementById('filter');
  if (!field) return;
  const cards = Array.from(document.querySelectorAll('.file-card'));
  const names = cards.map((c) => c.querySelector('.file-name').textContent.toLowerCase());
  const none = document.getElementById('no-match');
  const apply = () => {
    const q = field.value.trim().toLowerCase();
    let shown = 0;
    cards.forEach((card, i) => {
      card.hidden = !names[i].includes(q);
      if (!card.hidden) shown += 1;
    });
    none.hidden = shown > 0;
  };
  field.form.addEventListener('submit', (e) => { e.preventDefault(); apply(); });
  field.addEventListener('input', apply);
})();
</script>
)";

// Replaces the first occurrence only, and returns the text unchanged when the slot is absent.
// `value` is inserted as given, so a caller that builds HTML must escape it first.
std::string replaced(std::string_view text, std::string_view slot, std::string_view value) {
    std::string out(text);
    const std::size_t at = out.find(slot);
    if (at != std::string::npos) out.replace(at, slot.size(), value);
    return out;
}

// The share of a file that is missing, as people read it: "97%", "<1%".
std::string missing_share(const Incompleteness& incomplete) {
    // Also guards the division below against a declared size of zero.
    if (incomplete.declared_size == 0 || incomplete.missing_bytes == 0) return "0%";
    const double share = 100.0 * static_cast<double>(incomplete.missing_bytes) /
                         static_cast<double>(incomplete.declared_size);
    if (share < 1) return "<1%";
    char text[16];
    // "%.0f" would round 99.6 up to "100%", as if nothing of the file were there. Values from 99
    // up to but not including 100 are therefore shown as "99%", and "100%" is left for files with
    // every byte missing.
    std::snprintf(text, sizeof text, "%.0f%%", share >= 99 && share < 100 ? 99.0 : share);
    return text;
}

// Appends one list item without a trailing newline; render_share_page puts the newline between
// cards. The filter script finds the card by its `file-card` class and the name by `file-name`, so
// renaming either class means changing the script too.
void append_card(std::string& out, const SharedFile& file, std::string_view token,
                 const PageTexts& t) {
    // The name is needed in two encodings: percent-encoded as a URL path, and HTML-escaped for
    // attributes and visible text. Neither can stand in for the other.
    const std::string enc = percent_encode_component(file.name);
    const std::string esc = html_escape(file.name);
    const std::string href = "/" + enc + "?t=" + std::string(token);
    out += "<li class=\"file-card\">\n";
    out += "  <a class=\"download-pill\" href=\"" + href + "\" download=\"" + esc + "\">";
    out += t.download;
    out += "</a>\n";
    out += "  <div class=\"file-body\">\n";
    out += "    <a class=\"file-link\" href=\"" + href + "\" download=\"" + esc + "\">\n";
    out += "      <span class=\"file-icon\" aria-hidden=\"true\">";
    out += file_icon(file.name);
    out += "</span>\n";
    out += "      <span class=\"file-meta\">\n";
    out += "        <span class=\"file-name\" dir=\"auto\">" + esc + "</span>\n";
    out += "        <span class=\"file-size\"><bdi dir=\"ltr\">" + format_size(file.size) +
           "</bdi></span>\n";
    if (file.incomplete) {
        // The share is escaped because it can be "<1%", which would otherwise open a tag. The bdi
        // element keeps the number and its sign in order within right-to-left text.
        const std::string share =
            "<bdi dir=\"ltr\">" + html_escape(missing_share(*file.incomplete)) + "</bdi>";
        out += "        <span class=\"badge\">" + replaced(t.incomplete_badge, "{p}", share) +
               "</span>\n";
    }
    out += "      </span>\n";
    out += "    </a>\n";
    // Types outside these three groups, and names with no known type, get a download link only.
    // Audio and video use preload="none", and images load lazily, so opening the page does not
    // fetch every file at once.
    const std::string_view media = inline_media_type(file.name);
    const std::string source = href + "&amp;inline";
    if (media.starts_with("image/")) {
        out += "    <img class=\"preview\" src=\"" + source +
               "\" loading=\"lazy\" decoding=\"async\" alt=\"\">\n";
    } else if (media.starts_with("audio/")) {
        out += "    <audio class=\"player\" controls preload=\"none\" src=\"" + source +
               "\"></audio>\n";
    } else if (media.starts_with("video/")) {
        out += "    <video class=\"player\" controls preload=\"none\" playsinline src=\"" + source +
               "\"></video>\n";
    }
    out += "  </div>\n";
    out += "</li>";
}

// Only `name` is lowered, so `suffix` must be given in lower case: ".MP4" as a suffix would match
// nothing. Letters outside ASCII are compared byte for byte.
bool ends_with_ascii_ci(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

// Walks, sorts, then marks, in that order: mark_incomplete searches the list by name. A folder
// that cannot be read gives an empty list.
std::vector<SharedFileSource> collect_shared_sources(const fs::path& folder, const fs::path& root) {
    std::vector<SharedFileSource> files;
    std::vector<FolderId> ancestors;
    // Names are relative to `root`; the walk starts at `folder`, which lies at or under it.
    fs::path relative = folder.lexically_relative(root);
    // When `folder` is `root` itself the relative path is ".", which would turn `a.mp4` into
    // `./a.mp4` and no longer match the report's names. For root `/out` and folder `/out/job` the
    // prefix is `job`.
    if (relative == ".") relative.clear();
    std::vector<fs::path> repair_states;
    walk(folder, relative, ancestors, files, repair_states);
    // std::string compares as unsigned bytes, which is UTF-8 code point order.
    std::stable_sort(files.begin(), files.end(),
                     [](const SharedFileSource& a, const SharedFileSource& b) {
                         return a.file.name < b.file.name;
                     });
    // Uses `root`, not `folder`, because the report is looked up there even when only a subfolder
    // is shared.
    mark_incomplete(root, files, repair_states);
    return files;
}

// Keeps the order and the incomplete marks of collect_shared_sources, and drops the paths, times
// and inodes.
std::vector<SharedFile> collect_shared_files(const fs::path& folder, const fs::path& root) {
    std::vector<SharedFile> files;
    for (SharedFileSource& source : collect_shared_sources(folder, root)) {
        files.push_back(std::move(source.file));
    }
    return files;
}

// The single quote is not escaped, so attribute values built from this must stand in double
// quotes. Escape once only: a second pass turns "&lt;" into "&amp;lt;". UTF-8 bytes pass through
// unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Units are powers of 1024 despite the short labels: 1536 bytes give "1.5 KB", and one and a half
// times 1024³ bytes give "1.50 GB".
std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    const auto n = static_cast<double>(bytes);
    if (bytes < kMiB) return format_quotient(n / static_cast<double>(kKiB), 1, "KB");
    if (bytes < kGiB) return format_quotient(n / static_cast<double>(kMiB), 1, "MB");
    return format_quotient(n / static_cast<double>(kGiB), 2, "GB");
}

// Chosen by the name's ending alone. The list is separate from inline_media_type, so a `.mkv` gets
// the film icon but no player.
std::string_view file_icon(std::string_view name) {
    for (const std::string_view video : {".mp4", ".mkv", ".mov"}) {
        if (ends_with_ascii_ci(name, video)) return "\U0001F3AC";
    }
    if (ends_with_ascii_ci(name, ".apk")) return "\U0001F4F1";
    for (const std::string_view archive : {".zip", ".rar", ".7z"}) {
        if (ends_with_ascii_ci(name, archive)) return "\U0001F4E6";
    }
    return "\U0001F4C1";
}

// Finds `filter` anywhere in the name, folders included, as the name is the whole relative path.
// An empty filter matches everything. Only A to Z are folded; bytes of multi-byte UTF-8 characters
// lie outside that range and stay intact.
bool name_matches_filter(std::string_view name, std::string_view filter) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    };
    return lower(name).find(lower(filter)) != std::string::npos;
}

// An empty result means the page offers no preview. The views point at string literals, so they
// stay valid after the return.
std::string_view inline_media_type(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".gif", "image/gif"},  {".webp", "image/webp"}, {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},  {".ogg", "audio/ogg"},   {".opus", "audio/ogg"},
        {".wav", "audio/wav"},  {".flac", "audio/flac"}, {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},  {".webm", "video/webm"}, {".mov", "video/mp4"},
    };
    for (const auto& [suffix, type] : kTypes) {
        if (ends_with_ascii_ci(name, suffix)) return type;
    }
    return {};
}

// Builds the whole page in memory. `files` points into `all_files` and keeps its order, so cards
// appear in the order the caller passed.
std::string render_share_page(const std::vector<SharedFile>& all_files, std::string_view token,
                              const SharePageView& view) {
    const PageTexts& t = view.language == PageLanguage::English ? kEnglish : kPersian;
    std::vector<const SharedFile*> files;
    files.reserve(all_files.size());
    std::size_t incomplete = 0;
    for (const SharedFile& file : all_files) {
        if (!view.filter.empty() && !name_matches_filter(file.name, view.filter)) continue;
        files.push_back(&file);
    }
    // Counts over all files, not the filtered ones, because the note is about the zip and the zip
    // links carry no filter.
    for (const SharedFile& file : all_files) {
        if (file.incomplete) ++incomplete;
    }
    const std::string tok(token);

    std::string page;
    page.reserve(8192 + files.size() * 900);
    page += "<!DOCTYPE html>\n<html lang=\"";
    page += t.lang;
    page += "\" dir=\"";
    page += t.dir;
    page +=
        "\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Halvex Extractor \u2014 Wi-Fi Share</title>\n<style>\n";
    page += style(t);
    page += "</style>\n</head>\n<body>\n<div class=\"share-wrap\">\n<header>\n  <h1>";
    page += t.heading;
    page += " <span class=\"dish\">\U0001F4E1</span></h1>\n  <p class=\"subtitle\">";
    page += t.subtitle;
    page += "</p>\n  <a class=\"language\" lang=\"";
    page += t.other_lang;
    page += "\" href=\"/?t=" + tok;
    // Persian is the page's default, so the link back to it needs no lang parameter, while the
    // link to English does.
    page += view.language == PageLanguage::English ? "" : "&amp;lang=en";
    page += "\">";
    page += t.other_language;
    page += "</a>\n</header>\n<p class=\"count\">";
    page += std::to_string(files.size());
    page += t.files_available;
    page += "</p>\n";
    // Tests the unfiltered list: a filter that matches nothing must show the no-match text and
    // keep the field, not claim that the folder is empty.
    if (all_files.empty()) {
        page += "<p class=\"empty\">";
        page += t.empty;
        page += "</p>";
    } else {
        page += "<p class=\"download-all\"><a class=\"download-pill\" href=\"/?t=" + tok +
                "&amp;zip\" download>";
        page += t.download_all;
        page += "</a></p>\n";
        if (incomplete > 0) {
            page += "<p class=\"incomplete-note\">";
            page += replaced(t.incomplete_note, "{n}", std::to_string(incomplete));
            page += "<a href=\"/?t=" + tok + "&amp;zip&amp;incomplete\" download>";
            page += t.include_incomplete;
            page += "</a></p>\n";
        }
        // A filter in use keeps the field even below the threshold, so that it can still be seen
        // and changed.
        if (all_files.size() >= kFilterFrom || !view.filter.empty()) {
            page +=
                "<form class=\"filter\" role=\"search\" method=\"get\" action=\"/\">"
                "<input type=\"hidden\" name=\"t\" value=\"" +
                html_escape(token) + "\">";
            // Submitting a GET form replaces the query string with its fields, so the token and
            // the language travel as hidden inputs. Without them a search would lose the token, or
            // fall back to Persian.
            if (view.language == PageLanguage::English)
                page += "<input type=\"hidden\" name=\"lang\" value=\"en\">";
            page +=
                "<input id=\"filter\" type=\"search\" name=\"q\" dir=\"auto\" "
                "autocomplete=\"off\" value=\"" +
                html_escape(view.filter) + "\" placeholder=\"";
            page += t.filter_label;
            page += "\" aria-label=\"";
            page += t.filter_label;
            page += "\"></form>\n";
        }
        page += "<ul>";
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) page.push_back('\n');
            append_card(page, *files[i], token, t);
        }
        // Written even when cards are shown, only hidden, since the script looks it up by id and
        // toggles it as the field changes.
        page += "</ul>\n<p id=\"no-match\" class=\"no-match\"";
        if (!files.empty()) page += " hidden";
        page += ">";
        page += t.no_match;
        page += "</p>\n";
        page += kFilterScript;
    }
    page += "\n</div>\n</body>\n</html>";
    return page;
}

}  // namespace halvex
