#include "wifi_share/share_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/utf8.h"
#include "platform/working_file_names.h"
#include "wifi_share/percent_coding.h"

namespace halvex {

namespace {

namespace fs = std::filesystem;

// Identity of a folder, to notice a link that leads back into the walk.
using FolderId = std::pair<dev_t, ino_t>;

void walk(const fs::path& folder, const fs::path& relative, std::vector<FolderId>& ancestors,
          std::vector<SharedFileSource>& out) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    const FolderId id{st.st_dev, st.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return;
    ancestors.push_back(id);

    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const fs::path name = path.filename();
        // One stat per entry (links followed) gives its kind, size and version.
        struct stat entry {};
        if (::stat(path.c_str(), &entry) != 0) continue;
        if (S_ISREG(entry.st_mode)) {
            if (name == ".DS_Store" || name.native().ends_with(kRepairStateSuffix)) continue;
            // On this platform "/" is the only separator, so the native form is already
            // the shared form; a backslash is an ordinary character of a file name.
            out.push_back({{path_text(relative / name), static_cast<std::uint64_t>(entry.st_size)},
                           path,
                           entry.st_mtim,
                           entry.st_ino});
        } else if (S_ISDIR(entry.st_mode)) {
            walk(path, relative / name, ancestors, out);
        }
    }
    ancestors.pop_back();
}

std::string format_quotient(double value, int decimals, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, value, unit);
    return buffer;
}

// The style rules of the page, one rule per line.
constexpr std::string_view kStyle =
    "  * { box-sizing: border-box; margin: 0; padding: 0; }\n"
    "  html { background: #0b0b0b; }\n"
    "  body { min-height: 100vh; font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; "
    "background: #0b0b0b; color: #f0edf5; padding: 28px 24px 36px; direction: rtl; }\n"
    "  .share-wrap { max-width: 620px; margin: 0 auto; }\n"
    "  header { padding: 6px 0 26px; border-bottom: 1px solid #2d2d2d; text-align: right; }\n"
    "  h1 { color: #b986ff; font-size: 1.78em; line-height: 1.25; font-weight: 500; }\n"
    "  .dish { margin-inline-start: 10px; }\n"
    "  .subtitle { color: #8e8994; margin-top: 10px; font-size: 1.02em; }\n"
    "  .count { color: #27a98f; text-align: right; margin: 28px 2px 18px; font-size: 1.08em; }\n"
    "  ul { list-style: none; }\n"
    "  .file-card { min-height: 100px; display: flex; align-items: center; gap: 16px; direction: "
    "ltr; "
    "padding: 14px 26px; margin-bottom: 10px; background: #1b1b1b; border-radius: 12px; "
    "box-shadow: 0 1px 0 rgba(255,255,255,0.03), 0 8px 20px rgba(0,0,0,0.18); }\n"
    "  .download-pill { flex: 0 0 auto; min-width: 96px; min-height: 48px; display: inline-flex; "
    "align-items: center; justify-content: center; border-radius: 999px; background: #b56cff; "
    "color: #111; text-decoration: none; font-weight: 800; }\n"
    "  .file-link { flex: 1; min-width: 0; display: flex; align-items: center; gap: 16px; "
    "direction: rtl; color: #e8e5ec; text-decoration: none; overflow: hidden; }\n"
    "  .file-icon { flex: 0 0 42px; text-align: center; font-size: 2em; }\n"
    "  .file-meta { flex: 1; min-width: 0; display: flex; flex-direction: column; "
    "align-items: flex-end; }\n"
    "  .file-name { max-width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: "
    "nowrap; "
    "font-size: 1.12em; line-height: 1.35; }\n"
    "  .file-size { color: #8c8790; margin-top: 4px; font-size: 0.95em; white-space: nowrap; }\n"
    "  .empty { text-align: center; color: #77717d; margin-top: 44px; background: #1b1b1b; "
    "border-radius: 12px; padding: 28px; }\n";

constexpr std::string_view kPageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"fa\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Halvex Extractor \u2014 Wi-Fi Share</title>\n"
    "<style>\n";

// The subtitle joins its two words with U+200C ZERO WIDTH NON-JOINER.
constexpr std::string_view kPageHeader =
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"share-wrap\">\n"
    "<header>\n"
    "  <h1>هالوکس مدیا <span class=\"dish\">\U0001F4E1</span></h1>\n"
    "  <p class=\"subtitle\">اشتراک\u200cگذاری محلی</p>\n"
    "</header>\n"
    "<p class=\"count\">";

constexpr std::string_view kPageCountEnd = " فایل در دسترس \U0001F4E6</p>\n";

constexpr std::string_view kPageEnd =
    "\n"
    "</div>\n"
    "</body>\n"
    "</html>";

// The link to every file as one zip archive, on a line of its own under the count: the
// download button's look, with room for its longer text ("Download all (zip)").
constexpr std::string_view kDownloadAllStart =
    "<p class=\"download-all\" style=\"margin: 0 2px 18px\"><a class=\"download-pill\" href=\"/?t=";
constexpr std::string_view kDownloadAllEnd =
    "&amp;zip\" download style=\"padding: 0 22px\">دانلود همه (zip)</a></p>\n";

constexpr std::string_view kEmptyFolder = "<p class=\"empty\">پوشه خالی است</p>";

void append_card(std::string& out, const SharedFile& file, std::string_view token) {
    const std::string enc = percent_encode_component(file.name);
    const std::string esc = html_escape(file.name);
    const std::string href = "/" + enc + "?t=" + std::string(token);
    out += "<li class=\"file-card\">\n";
    out += "                  <a class=\"download-pill\" href=\"" + href + "\" download=\"" + esc +
           "\">دانلود</a>\n";
    out += "                  <a class=\"file-link\" href=\"" + href + "\" download=\"" + esc +
           "\">\n";
    out += "                    <span class=\"file-icon\" aria-hidden=\"true\">";
    out += file_icon(file.name);
    out += "</span>\n";
    out += "                    <span class=\"file-meta\">\n";
    out += "                      <span class=\"file-name\" dir=\"auto\">" + esc + "</span>\n";
    out +=
        "                      <span class=\"file-size\">" + format_size(file.size) + "</span>\n";
    out += "                    </span>\n";
    out += "                  </a>\n";
    out += "                </li>";
}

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

std::vector<SharedFileSource> collect_shared_sources(const fs::path& folder, const fs::path& root) {
    std::vector<SharedFileSource> files;
    std::vector<FolderId> ancestors;
    // Names are relative to `root`; the walk starts at `folder`, which lies at or under it.
    fs::path relative = folder.lexically_relative(root);
    if (relative == ".") relative.clear();
    walk(folder, relative, ancestors, files);
    // std::string compares as unsigned bytes, which is UTF-8 code point order.
    std::stable_sort(files.begin(), files.end(),
                     [](const SharedFileSource& a, const SharedFileSource& b) {
                         return a.file.name < b.file.name;
                     });
    return files;
}

std::vector<SharedFile> collect_shared_files(const fs::path& folder, const fs::path& root) {
    std::vector<SharedFile> files;
    for (SharedFileSource& source : collect_shared_sources(folder, root)) {
        files.push_back(std::move(source.file));
    }
    return files;
}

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

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    const auto n = static_cast<double>(bytes);
    if (bytes < kMiB) return format_quotient(n / static_cast<double>(kKiB), 1, "KB");
    if (bytes < kGiB) return format_quotient(n / static_cast<double>(kMiB), 1, "MB");
    return format_quotient(n / static_cast<double>(kGiB), 2, "GB");
}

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

std::string render_share_page(const std::vector<SharedFile>& files, std::string_view token) {
    std::string page;
    page.reserve(4096 + files.size() * 900);
    page += kPageHead;
    page += kStyle;
    page += kPageHeader;
    page += std::to_string(files.size());
    page += kPageCountEnd;
    if (files.empty()) {
        page += kEmptyFolder;
    } else {
        page += kDownloadAllStart;
        page += token;
        page += kDownloadAllEnd;
        page += "<ul>";
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) page.push_back('\n');
            append_card(page, files[i], token);
        }
        page += "</ul>";
    }
    page += kPageEnd;
    return page;
}

}  // namespace halvex
