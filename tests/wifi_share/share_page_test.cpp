#include "wifi_share/share_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(HtmlEscape, EscapesTheFourCharacters) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a&b", "a&amp;b"},
        {"<script>", "&lt;script&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it's"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
}

TEST(FormatSize, UsesBinaryMultiples) {
    const struct {
        std::uint64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5000000, "4.8 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FileIcon, ChoosesByExtensionIgnoringAsciiCase) {
    const struct {
        std::string name, icon;
    } cases[] = {
        {"film.mp4", "🎬"}, {"FILM.MKV", "🎬"}, {"clip.Mov", "🎬"},  {"app.apk", "📱"},
        {"a.zip", "📦"},    {"b.RAR", "📦"},    {"c.7z", "📦"},      {"notes.txt", "📁"},
        {"mp4", "📁"},      {"", "📁"},         {"x.mp4.txt", "📁"}, {"sub/deep.apk", "📱"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_icon(c.name), c.icon) << c.name;
}

// Creates `name` under `dir` with `size` bytes (sparse, so large sizes cost nothing).
void make_file(const fs::path& dir, const std::string& name, std::uint64_t size) {
    write_file(dir / name, "");
    fs::resize_file(dir / name, size);
}

TEST(CollectSharedFiles, WalksNestedFoldersSortedByBytes) {
    TempDir dir;
    make_file(dir.path(), "b.txt", 6);
    make_file(dir.path(), "A.mp4", 1536);
    make_file(dir.path(), "sub/c.zip", 5000000);
    make_file(dir.path(), "sub/deeper/z.bin", 1);
    make_file(dir.path(), "sub/.DS_Store", 10);
    make_file(dir.path(), ".DS_Store", 10);
    make_file(dir.path(), "x.DS_Store", 3);                // only the exact name is hidden
    make_file(dir.path(), "sub/c.zip.halvex-repair", 84);  // kept for a later extraction
    fs::create_directories(dir / "empty");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    const std::vector<SharedFile> expected = {
        {"A.mp4", 1536},         {"b.txt", 6},      {"sub/c.zip", 5000000},
        {"sub/deeper/z.bin", 1}, {"x.DS_Store", 3},
    };
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

TEST(CollectSharedFiles, FollowsLinksButNotLoops) {
    TempDir dir;
    make_file(dir.path(), "data/a.txt", 1);
    fs::create_symlink("data/a.txt", dir / "link.txt");
    fs::create_directory_symlink("..", dir / "data/up");  // leads back to the root
    fs::create_directory_symlink("/nonexistent-halvex", dir / "dangling");

    const std::vector<SharedFile> expected = {{"data/a.txt", 1}, {"link.txt", 1}};
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

TEST(CollectSharedFiles, MissingOrUnreadableFolderIsEmpty) {
    TempDir dir;
    EXPECT_TRUE(collect_shared_files(dir / "missing", dir / "missing").empty());
    make_file(dir.path(), "file.txt", 1);
    EXPECT_TRUE(collect_shared_files(dir / "file.txt", dir / "file.txt").empty());
}

TEST(CollectSharedFiles, InvalidUtf8NamesBecomeReplacementCharacters) {
    TempDir dir;
    make_file(dir.path(), "bad\xff.txt", 2);
    const std::vector<SharedFile> expected = {{"bad\xef\xbf\xbd.txt", 2}};
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

constexpr std::string_view kPageTop = R"(<!DOCTYPE html>
<html lang="fa">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Halvex Extractor — Wi-Fi Share</title>
<style>
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html { background: #0b0b0b; }
  body { min-height: 100vh; font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; background: #0b0b0b; color: #f0edf5; padding: 28px 24px 36px; direction: rtl; }
  .share-wrap { max-width: 620px; margin: 0 auto; }
  header { padding: 6px 0 26px; border-bottom: 1px solid #2d2d2d; text-align: right; }
  h1 { color: #b986ff; font-size: 1.78em; line-height: 1.25; font-weight: 500; }
  .dish { margin-inline-start: 10px; }
  .subtitle { color: #8e8994; margin-top: 10px; font-size: 1.02em; }
  .count { color: #27a98f; text-align: right; margin: 28px 2px 18px; font-size: 1.08em; }
  ul { list-style: none; }
  .file-card { min-height: 100px; display: flex; align-items: center; gap: 16px; direction: ltr; padding: 14px 26px; margin-bottom: 10px; background: #1b1b1b; border-radius: 12px; box-shadow: 0 1px 0 rgba(255,255,255,0.03), 0 8px 20px rgba(0,0,0,0.18); }
  .download-pill { flex: 0 0 auto; min-width: 96px; min-height: 48px; display: inline-flex; align-items: center; justify-content: center; border-radius: 999px; background: #b56cff; color: #111; text-decoration: none; font-weight: 800; }
  .file-link { flex: 1; min-width: 0; display: flex; align-items: center; gap: 16px; direction: rtl; color: #e8e5ec; text-decoration: none; overflow: hidden; }
  .file-icon { flex: 0 0 42px; text-align: center; font-size: 2em; }
  .file-meta { flex: 1; min-width: 0; display: flex; flex-direction: column; align-items: flex-end; }
  .file-name { max-width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-size: 1.12em; line-height: 1.35; }
  .file-size { color: #8c8790; margin-top: 4px; font-size: 0.95em; white-space: nowrap; }
  .empty { text-align: center; color: #77717d; margin-top: 44px; background: #1b1b1b; border-radius: 12px; padding: 28px; }
</style>
</head>
<body>
<div class="share-wrap">
<header>
  <h1>هالوکس مدیا <span class="dish">📡</span></h1>
  <p class="subtitle">اشتراک)"
                                      "\u200c"
                                      R"(گذاری محلی</p>
</header>
)";

constexpr std::string_view kPageBottom = R"(
</div>
</body>
</html>)";

TEST(RenderSharePage, ListsCardsByteForByte) {
    TempDir dir;
    make_file(dir.path(), "b.txt", 6);
    make_file(dir.path(), "A.mp4", 1536);
    make_file(dir.path(), "sub/c.zip", 5000000);
    const std::string page =
        render_share_page(collect_shared_files(dir.path(), dir.path()), "0a1b2c");

    // Under the count, the one line that links every file as a zip archive.
    const std::string expected = std::string(kPageTop) + R"(<p class="count">3 فایل در دسترس 📦</p>
<p class="download-all" style="margin: 0 2px 18px"><a class="download-pill" href="/?t=0a1b2c&amp;zip" download style="padding: 0 22px">دانلود همه (zip)</a></p>
<ul><li class="file-card">
                  <a class="download-pill" href="/A.mp4?t=0a1b2c" download="A.mp4">دانلود</a>
                  <a class="file-link" href="/A.mp4?t=0a1b2c" download="A.mp4">
                    <span class="file-icon" aria-hidden="true">🎬</span>
                    <span class="file-meta">
                      <span class="file-name" dir="auto">A.mp4</span>
                      <span class="file-size">1.5 KB</span>
                    </span>
                  </a>
                </li>
<li class="file-card">
                  <a class="download-pill" href="/b.txt?t=0a1b2c" download="b.txt">دانلود</a>
                  <a class="file-link" href="/b.txt?t=0a1b2c" download="b.txt">
                    <span class="file-icon" aria-hidden="true">📁</span>
                    <span class="file-meta">
                      <span class="file-name" dir="auto">b.txt</span>
                      <span class="file-size">6 B</span>
                    </span>
                  </a>
                </li>
<li class="file-card">
                  <a class="download-pill" href="/sub%2Fc.zip?t=0a1b2c" download="sub/c.zip">دانلود</a>
                  <a class="file-link" href="/sub%2Fc.zip?t=0a1b2c" download="sub/c.zip">
                    <span class="file-icon" aria-hidden="true">📦</span>
                    <span class="file-meta">
                      <span class="file-name" dir="auto">sub/c.zip</span>
                      <span class="file-size">4.8 MB</span>
                    </span>
                  </a>
                </li></ul>)" + std::string(kPageBottom);
    EXPECT_EQ(page, expected);
}

// Nothing to download: no link to the archive either.
TEST(RenderSharePage, EmptyFolderShowsTheEmptyText) {
    const std::string expected = std::string(kPageTop) +
                                 "<p class=\"count\">0 فایل در دسترس 📦</p>\n" +
                                 "<p class=\"empty\">پوشه خالی است</p>" + std::string(kPageBottom);
    EXPECT_EQ(render_share_page({}, "abcdef"), expected);
}

TEST(RenderSharePage, EscapesNamesInTextAndEncodesThemInLinks) {
    const std::string page = render_share_page({{"a&b \"q\" <ی>.txt", 1}}, "abcdef");
    EXPECT_NE(page.find("href=\"/a%26b%20%22q%22%20%3C%DB%8C%3E.txt?t=abcdef\" "
                        "download=\"a&amp;b &quot;q&quot; &lt;ی&gt;.txt\">دانلود</a>"),
              std::string::npos);
    EXPECT_NE(
        page.find(
            "<span class=\"file-name\" dir=\"auto\">a&amp;b &quot;q&quot; &lt;ی&gt;.txt</span>"),
        std::string::npos);
    EXPECT_EQ(page.find("<ی>"), std::string::npos);
}

}  // namespace
}  // namespace halvex
