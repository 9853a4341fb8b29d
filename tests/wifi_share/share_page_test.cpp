// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/repair_state.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Checks the listing page from its parts up to the whole HTML text. The small formatters for
// escaping, sizes and icons are tested with tables, then the folder walk that builds the list of
// shared files, then the page rendered from such a list. The walk tests work on real files in a
// temporary folder, while the page tests build their lists by hand, so they need no files. Page
// checks are plain substring searches, so spacing and attribute order in the markup are part of
// what they expect.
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
    // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and prints as
    // 1024.0 KB, while one byte more gives 1.0 MB. GB is the largest unit and the one with two
    // decimals, so UINT64_MAX divided by 2^30 rounds to 17179869184.00 GB.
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
    // Only the text after the last dot decides, so "x.mp4.txt" gets the plain icon, and "mp4" has
    // no dot and so no extension.
    for (const auto& c : cases) EXPECT_EQ(file_icon(c.name), c.icon) << c.name;
}

// Creates `name` under `dir` with `size` bytes (sparse, so large sizes cost nothing).
void make_file(const fs::path& dir, const std::string& name, std::uint64_t size) {
    // The file has to exist before resize_file can give it a length; the added bytes read as
    // zeros.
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
    make_file(dir.path(), "sub/d.bin.halvex-part", 84);    // being received
    make_file(dir.path(), "halvex-extraction-report.json.halvex-tmp", 9);  // being written
    fs::create_directories(dir / "empty");
    // A FIFO is neither a regular file nor a folder, so it must be absent from the list, as must
    // the empty folder above.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    const std::vector<SharedFile> expected = {
        {"A.mp4", 1536},         {"b.txt", 6},      {"sub/c.zip", 5000000},
        {"sub/deeper/z.bin", 1}, {"x.DS_Store", 3},
    };
    // Names are relative to the folder, with a slash between their parts, and the comparison
    // covers the order as well as the sizes.
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

TEST(CollectSharedFiles, FollowsLinksButNotLoops) {
    TempDir dir;
    make_file(dir.path(), "data/a.txt", 1);
    // A relative link target is resolved from the folder that holds the link, here the root of the
    // temporary folder.
    fs::create_symlink("data/a.txt", dir / "link.txt");
    // Resolved from data, ".." is the root again. A walk that went in would find
    // data/up/data/a.txt, then data/up/data/up/data/a.txt, and so on.
    fs::create_directory_symlink("..", dir / "data/up");  // leads back to the root
    fs::create_directory_symlink("/nonexistent-halvex", dir / "dangling");

    const std::vector<SharedFile> expected = {{"data/a.txt", 1}, {"link.txt", 1}};
    // The linked file is listed under the link's own name with the size of its target. The looping
    // and the dangling link add nothing and do not stop the walk.
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

TEST(CollectSharedFiles, MissingOrUnreadableFolderIsEmpty) {
    TempDir dir;
    EXPECT_TRUE(collect_shared_files(dir / "missing", dir / "missing").empty());
    make_file(dir.path(), "file.txt", 1);
    // A regular file in the place of the folder gives an empty list, the same as a path that does
    // not exist.
    EXPECT_TRUE(collect_shared_files(dir / "file.txt", dir / "file.txt").empty());
}

TEST(CollectSharedFiles, InvalidUtf8NamesBecomeReplacementCharacters) {
    TempDir dir;
    make_file(dir.path(), "bad\xff.txt", 2);
    // The single byte 0xFF becomes the three bytes EF BF BD, so the listed name is no longer the
    // name on disk.
    const std::vector<SharedFile> expected = {{"bad\xef\xbf\xbd.txt", 2}};
    EXPECT_EQ(collect_shared_files(dir.path(), dir.path()), expected);
}

// Moves the time back from its present value, which lets a test put files and reports in a clear
// order without sleeping.
void age(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::last_write_time(path) - by);
}

// A file is incomplete when the repair state kept beside it describes it, or when the last
// report lists it as truncated and it has not changed since; a later complete copy, or a
// state that no longer fits the file, leaves it unmarked.
TEST(CollectSharedFiles, MarksIncompleteFilesFromTheirStateOrTheReport) {
    TempDir dir;
    make_file(dir.path(), "video.mp4", 1000);
    RepairState state;
    state.declared_size = 1000;
    // Thirty of the 1000 declared bytes are held, which gives the 970 missing bytes expected for
    // video.mp4 below.
    state.held.add(0, 30);
    ASSERT_TRUE(save_repair_state(dir / "video.mp4", state).ok());
    make_file(dir.path(), "other.bin", 10);
    // This text cannot be read as a repair state, so other.bin has to be listed without a mark.
    write_file(dir / "other.bin.halvex-repair", "not a state");

    make_file(dir.path(), "cut.bin", 400);
    // cut.bin goes back 60 seconds and the report 30, so the file is older than the report and its
    // entry still counts. redone.bin keeps the present time and is therefore newer than the
    // report; its size of 1000 also differs from the final size of 10 given there.
    age(dir / "cut.bin", std::chrono::seconds(60));
    make_file(dir.path(), "redone.bin", 1000);
    {
        // The report names two truncated files; redone.bin was written again after it.
        std::string text = R"({"files":[{"name":"cut.bin","declared_size":1000,"final_size":400,)"
                           R"("truncated":true,"missing_bytes":600},{"name":"redone.bin",)"
                           R"("declared_size":1000,"final_size":10,"truncated":true,)"
                           R"("missing_bytes":990}]})";
        write_file(dir / "halvex-extraction-report.json", text);
        age(dir / "halvex-extraction-report.json", std::chrono::seconds(30));
    }

    const std::vector<SharedFile> files = collect_shared_files(dir.path(), dir.path());
    // The report is listed like other files and the repair states are not. The count is asserted
    // first because the indexes below rely on it.
    ASSERT_EQ(files.size(), 5U);
    EXPECT_EQ(files[0].name, "cut.bin");
    EXPECT_EQ(files[0].incomplete, (Incompleteness{1000, 600}));
    EXPECT_EQ(files[1].name, "halvex-extraction-report.json");
    EXPECT_EQ(files[2].name, "other.bin");
    EXPECT_EQ(files[2].incomplete, std::nullopt);
    EXPECT_EQ(files[3].name, "redone.bin");
    EXPECT_EQ(files[3].incomplete, std::nullopt);
    EXPECT_EQ(files[4].name, "video.mp4");
    EXPECT_EQ(files[4].incomplete, (Incompleteness{1000, 970}));
}

bool has(const std::string& page, std::string_view text) {
    return page.find(text) != std::string::npos;
}

TEST(RenderSharePage, CardsShowWholeNamesSizesInTheirOrderAndMedia) {
    const std::vector<SharedFile> files = {
        {"A.mp4", 1536},
        {"b.txt", 6},
        {"پوشه/photo 12.JPG", 45466},
        {"song.mp3", 5000000},
        {"big.bin", 1000, Incompleteness{1000, 970}},
    };
    const std::string page = render_share_page(files, "0a1b2c");
    EXPECT_TRUE(has(page, "<html lang=\"fa\" dir=\"rtl\">"));
    EXPECT_TRUE(has(page, "<p class=\"count\">5 فایل در دسترس 📦</p>"));
    // The name may wrap and is never cut; the size keeps its left-to-right order.
    EXPECT_TRUE(has(page, "overflow-wrap: anywhere"));
    EXPECT_FALSE(has(page, "ellipsis"));
    // 45466 / 1024 is 44.40, shown as 44.4 KB. The name takes its direction from its own text,
    // while the size is fixed to left to right inside the right-to-left page.
    EXPECT_TRUE(has(page,
                    "<span class=\"file-name\" dir=\"auto\">پوشه/photo 12.JPG</span>\n"
                    "        <span class=\"file-size\"><bdi dir=\"ltr\">44.4 KB</bdi></span>"));
    EXPECT_TRUE(has(page,
                    "<a class=\"download-pill\" href=\"/A.mp4?t=0a1b2c\" "
                    "download=\"A.mp4\">دانلود</a>"));
    // A picture is previewed lazily from the file itself; audio and video play in the page.
    EXPECT_TRUE(has(page,
                    "<img class=\"preview\" src=\"/%D9%BE%D9%88%D8%B4%D9%87%2Fphoto%2012.JPG"
                    "?t=0a1b2c&amp;inline\" loading=\"lazy\""));
    // The "&" between query keys is written as "&amp;" inside an attribute, and the browser turns
    // it back before it sends the request. With preload "none" the page asks the browser not to
    // fetch the media before it is played.
    EXPECT_TRUE(has(page,
                    "<video class=\"player\" controls preload=\"none\" playsinline "
                    "src=\"/A.mp4?t=0a1b2c&amp;inline\"></video>"));
    EXPECT_TRUE(has(page,
                    "<audio class=\"player\" controls preload=\"none\" "
                    "src=\"/song.mp3?t=0a1b2c&amp;inline\"></audio>"));
    // A text file has no preview or player, so no link to it carries the "inline" key.
    EXPECT_FALSE(has(page, "b.txt?t=0a1b2c&amp;inline"));
    // The incomplete file has its badge; the zip leaves it out unless asked.
    EXPECT_TRUE(has(page, "<span class=\"badge\">ناقص: <bdi dir=\"ltr\">97%</bdi> کم دارد</span>"));
    // The badge above shows 97% because 970 of 1000 bytes are missing. The note counts the files
    // left out of the archive, here big.bin alone, and its link adds the "incomplete" key to bring
    // them in.
    EXPECT_TRUE(has(page,
                    "<p class=\"incomplete-note\">1 فایل ناقص در zip نیست. "
                    "<a href=\"/?t=0a1b2c&amp;zip&amp;incomplete\" download>"));
    EXPECT_TRUE(has(page, "href=\"/?t=0a1b2c&amp;zip\" download>دانلود همه (zip)</a>"));
    // Five files: no filter field yet.
    EXPECT_FALSE(has(page, "id=\"filter\""));
}

TEST(RenderSharePage, LongListsHaveAFilterThatAlsoWorksWithoutScript) {
    std::vector<SharedFile> files;
    // Six names, one more than on the page above that has no filter field, so the field appears
    // between five and six files.
    for (const char* name : {"alpha.txt", "Beta.bin", "gamma.txt", "ALPHABET.txt", "d", "e"})
        files.push_back({name, 1});
    const std::string page = render_share_page(files, "0a1b2c");
    // Submitting a GET form replaces the query of its action, so the token has to travel as a
    // hidden field; without it the narrowed page would be refused.
    EXPECT_TRUE(has(page,
                    "<form class=\"filter\" role=\"search\" method=\"get\" action=\"/\">"
                    "<input type=\"hidden\" name=\"t\" value=\"0a1b2c\">"
                    "<input id=\"filter\" type=\"search\" name=\"q\""));
    EXPECT_TRUE(has(page, "<p class=\"count\">6 فایل در دسترس 📦</p>"));
    EXPECT_FALSE(has(page, "<p class=\"incomplete-note\">"));

    // Sent without the script: the page comes back narrowed, ASCII case ignored, with the
    // filter in its field.
    const std::string narrowed =
        render_share_page(files, "0a1b2c", {PageLanguage::Persian, "alpha"});
    // The count follows the narrowed list and not the six files passed in.
    EXPECT_TRUE(has(narrowed, "<p class=\"count\">2 فایل در دسترس 📦</p>"));
    EXPECT_TRUE(has(narrowed, ">alpha.txt<"));
    EXPECT_TRUE(has(narrowed, ">ALPHABET.txt<"));
    EXPECT_FALSE(has(narrowed, ">gamma.txt<"));
    EXPECT_TRUE(has(narrowed, "value=\"alpha\""));
    const std::string none = render_share_page(files, "0a1b2c", {PageLanguage::Persian, "zzz"});
    // A filter without a match has its own text, separate from the one for an empty folder.
    EXPECT_TRUE(has(none, "<p id=\"no-match\" class=\"no-match\">"));
}

TEST(RenderSharePage, SpeaksEnglishWhenAsked) {
    const std::string page =
        render_share_page({{"a.txt", 1}, {"b.bin", 10, Incompleteness{100, 90}}}, "0a1b2c",
                          {PageLanguage::English, ""});
    EXPECT_TRUE(has(page, "<html lang=\"en\" dir=\"ltr\">"));
    EXPECT_TRUE(has(page, "<p class=\"count\">2 files available 📦</p>"));
    EXPECT_TRUE(has(page, ">Download</a>"));
    // The share is taken from the declared size: 90 missing of 100 is 90%, whatever the 10 bytes
    // now on disk.
    EXPECT_TRUE(has(page, "Incomplete: <bdi dir=\"ltr\">90%</bdi> missing"));
    EXPECT_TRUE(has(page, ">Include incomplete files (zip)</a>"));
    // The switch back to Persian; the Persian page links to English.
    EXPECT_TRUE(has(page, "<a class=\"language\" lang=\"fa\" href=\"/?t=0a1b2c\">فارسی</a>"));
    // Persian is the default when no options are given, so only the link to English needs a "lang"
    // key.
    EXPECT_TRUE(
        has(render_share_page({}, "0a1b2c"),
            "<a class=\"language\" lang=\"en\" href=\"/?t=0a1b2c&amp;lang=en\">English</a>"));
}

// Nothing to download: no link to the archive either.
TEST(RenderSharePage, EmptyFolderShowsTheEmptyText) {
    const std::string page = render_share_page({}, "abcdef");
    EXPECT_TRUE(has(
        page, "<p class=\"count\">0 فایل در دسترس 📦</p>\n<p class=\"empty\">پوشه خالی است</p>"));
    // The search covers the whole page, so the word must not appear in its styles or script either
    // when the list is empty.
    EXPECT_FALSE(has(page, "zip"));
}

TEST(RenderSharePage, EscapesNamesInTextAndEncodesThemInLinks) {
    const std::string page = render_share_page({{"a&b \"q\" <ی>.txt", 1}}, "abcdef");
    // One name is written in two ways: percent-encoded in the link, where the letter ی is the two
    // bytes %DB%8C, and HTML-escaped in the attribute and the visible text.
    EXPECT_NE(page.find("href=\"/a%26b%20%22q%22%20%3C%DB%8C%3E.txt?t=abcdef\" "
                        "download=\"a&amp;b &quot;q&quot; &lt;ی&gt;.txt\">دانلود</a>"),
              std::string::npos);
    EXPECT_NE(
        page.find(
            "<span class=\"file-name\" dir=\"auto\">a&amp;b &quot;q&quot; &lt;ی&gt;.txt</span>"),
        std::string::npos);
    EXPECT_EQ(page.find("<ی>"), std::string::npos);
    const std::string filtered =
        render_share_page({{"x", 1}}, "abcdef", {PageLanguage::Persian, "\"><script>"});
    // The filter is put back into a double-quoted attribute. Left unescaped, its quote and bracket
    // would close the field and start a script element.
    EXPECT_FALSE(has(filtered, "\"><script>"));
}

}  // namespace
}  // namespace halvex
