// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_request_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Drives handle_share_request with a target and headers and checks the status, headers and body it
// returns, with no socket involved. The number parser, the range parser and the token check are
// tested on their own first. The other tests share a fixture that fills a new temporary folder
// before each of them, so a test can rewrite, age or add files without affecting the next. The
// body is a variant: text for pages and refusals, FileBody for one file and ZipArchiveStream for
// the archive, so reading the wrong kind with std::get throws and fails the test.
constexpr std::string_view kToken = "a1b2c3";

TEST(ParseUnsignedDecimal, AcceptsOnlyPlainDigits) {
    const struct {
        std::string text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // overflow
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5 0", std::nullopt},
        {" 5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"٣", std::nullopt},  // a non-ASCII digit
    };
    // An empty optional marks text that is not a number, which keeps "" apart from "0". Leading
    // zeros do not change the base, so "007" is 7, and the largest accepted value is 2^64 - 1.
    for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

TEST(ParseByteRange, FollowsTheSingleRangeRules) {
    using R = RequestedRange;
    const struct {
        std::string value;
        std::uint64_t size;
        std::optional<RequestedRange> range;
    } cases[] = {
        {"bytes=0-", 1000, R{0, 999}},
        {"bytes=-100", 1000, R{900, 999}},
        {"bytes=500-99999", 1000, R{500, 999}},
        {"bytes=10-19", 1000, R{10, 19}},
        {"bytes=999-999", 1000, R{999, 999}},
        {"  bytes= 5 - 9  ", 1000, R{5, 9}},
        {"bytes=-5000", 1000, R{0, 999}},  // suffix longer than the file
        {"bytes=0-18446744073709551615", 1000, R{0, 999}},
        {"bytes=1000-", 1000, std::nullopt},  // start at the size
        {"bytes=20-10", 1000, std::nullopt},  // start after end
        {"bytes=0-1,5-9", 1000, std::nullopt},
        {"items=0-9", 1000, std::nullopt},
        {"Bytes=0-9", 1000, std::nullopt},  // the unit is case-sensitive
        {"bytes=5", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=0-", 0, std::nullopt},  // empty file
        {"bytes=-5", 0, std::nullopt},
        {"bytes=-5-", 1000, std::nullopt},
        {"bytes=--5", 1000, std::nullopt},  // strtoull would read "-5" as a huge number
        {"bytes=+5-9", 1000, std::nullopt},
        {"bytes=5-+9", 1000, std::nullopt},
        {"bytes=1 0-20", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt},
        {"bytes=0-18446744073709551616", 1000, std::nullopt},
        {"bytes=0x10-", 1000, std::nullopt},
        {"", 1000, std::nullopt},
    };
    // Both ends are inclusive. A suffix of 100 on 1000 bytes starts at 1000 - 100 = 900 and ends
    // at 999. An end past the file is cut to its last byte, but an end that does not fit in 64
    // bits makes the whole range invalid. Malformed ranges and ranges that cannot be met both give
    // nullopt.
    for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.value, c.size), c.range) << c.value;
}

TEST(ShareTokenMatches, LooksAtTheFirstTKeyOnly) {
    const struct {
        std::optional<std::string> query;
        bool matches;
    } cases[] = {
        {"t=a1b2c3", true},
        {"x=1&t=a1b2c3&y", true},
        {"t=%61%31b2c3", true},  // percent escapes are decoded before the comparison
        {"t=a1b2c3&t=wrong", true},
        {"t=wrong&t=a1b2c3", false},
        {std::nullopt, false},
        {"", false},
        {"t", false},
        {"t=", false},
        {"T=a1b2c3", false},
        {"t=A1B2C3", false},
        {"t=a1b2c3x", false},
        {"t=a1b2c", false},
        {"%74=a1b2c3", false},  // the key is compared without decoding
        {"t=a1b2c3%00", false},
        {"tt=a1b2c3", false},
        {"t=a1b2c3=", false},
    };
    // The value runs up to the next "&", so the extra "=" in "t=a1b2c3=" belongs to it, and a
    // decoded zero byte makes it longer than the token. The comparison is exact and keeps case.
    for (const auto& c : cases) {
        std::optional<std::string_view> query;
        // No query at all is kept apart from an empty one. The view points into the table's
        // string, which outlives the call.
        if (c.query) query = *c.query;
        EXPECT_EQ(share_token_matches(query, kToken), c.matches) << c.query.value_or("(none)");
    }
}

// The bytes a file body covers, read with pread so the file position plays no part.
std::string body_bytes(const FileBody& body) {
    std::string out(body.length, '\0');
    const ssize_t n =
        ::pread(body.file.fd(), out.data(), out.size(), static_cast<off_t>(body.offset));
    // pread returns -1 on failure, which becomes an empty string here, and a short read gives a
    // shorter one. Either shows up as a mismatch where the caller expects more bytes.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Takes the first header whose name matches exactly, case included, so it also pins how the
// handler spells its names. nullopt means the header is absent, which is not the same as an empty
// value.
std::optional<std::string> header_of(const ShareResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

class ShareRequestHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set first, because the paths below are built from it. The shared folder lies one level
        // inside the temporary one, which leaves room for a file outside the share.
        root_ = dir_ / "share";
        // The fixed seed gives the same 1000 bytes on each run, and the copy kept in data_ is what
        // served ranges are compared with.
        data_ = test::random_bytes(1000, 7);
        write_file(root_ / "b.txt", "bee");
        write_file(root_ / "data.bin", data_);
        write_file(root_ / "sub/c.zip", "zip");
        write_file(root_ / "x..y.mkv", "dots");
        write_file(root_ / "empty.txt", "");
        write_file(root_ / "a b ی.txt", "persian");
        write_file(dir_ / "secret.txt", "secret");  // beside the shared folder
        // This and the three files below must stay out of the listing and the archive, and
        // requests for them get 404.
        write_file(root_ / "sub/.DS_Store", "ds");
        write_file(root_ / "sub/c.zip.halvex-repair", "state");
        write_file(root_ / "d.bin.halvex-part", "part");
        write_file(root_ / "halvex-extraction-report.json.halvex-tmp", "{");
    }

    // Fixes the folder and the expected token, so a test decides the outcome by the target and
    // headers alone.
    ShareResponse get(const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        return handle_share_request({target, std::move(headers)}, root_, kToken);
    }

    // Owns the files on disk, while root_ is only a path inside it; the whole tree is removed when
    // this object is destroyed.
    TempDir dir_;
    fs::path root_;
    std::string data_;
};

TEST_F(ShareRequestHandlerTest, AnswersEachRouteWithItsStatus) {
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/?t=a1b2c3", 200},
        {"/?t=a1b2c3&t=x", 200},
        {"///?t=a1b2c3", 200},
        {"/b.txt?t=a1b2c3", 200},
        {"/sub%2Fc.zip?t=a1b2c3", 200},
        {"/sub/c.zip?t=a1b2c3", 200},
        {"/a%20b%20%DB%8C.txt?t=a1b2c3", 200},
        {"/favicon.ico", 403},
        {"/", 403},
        {"/?T=a1b2c3", 403},
        {"/?t=A1B2C3", 403},
        {"/?t=bad&t=a1b2c3", 403},
        {"/b.txt", 403},
        {"/b.txt?t=a1b2c", 403},
        {"/x..y.mkv?t=a1b2c3", 200},  // only a component that is exactly ".." is refused
        {"/sub/..?t=a1b2c3", 403},
        {"/sub/c.zip.halvex-repair?t=a1b2c3", 404},  // an extraction's working files
        {"/d.bin.halvex-part?t=a1b2c3", 404},
        {"/halvex-extraction-report.json.halvex-tmp?t=a1b2c3", 404},
        {"/../secret.txt?t=a1b2c3", 403},
        {"/%2e%2e/secret.txt?t=a1b2c3", 403},
        {"/%2E%2E%2Fsecret.txt?t=a1b2c3", 403},
        {"/sub/..%5C..%5Csecret.txt?t=a1b2c3", 404},  // a backslash is part of a name here
        {"/..\\secret.txt?t=a1b2c3", 404},
        {"/%2Fetc%2Fpasswd?t=a1b2c3", 403},  // an absolute path after decoding
        {"/%2F%2Fetc/passwd?t=a1b2c3", 403},
        {"/sub/.DS_Store?t=a1b2c3", 404},
        {"/anything.DS_Store?t=a1b2c3", 404},
        {"/%c0%ae%c0%ae/secret.txt?t=a1b2c3", 404},  // overlong dots decode to U+FFFD
        {"/%c0%ae%c0%ae%c0%afsecret.txt?t=a1b2c3", 404},
        {"/b.txt%00.zip?t=a1b2c3", 404},
        {"/b.txt%00?t=a1b2c3", 404},
        {"/sub?t=a1b2c3", 404},  // a folder
        {"/sub/?t=a1b2c3", 404},
        {"/missing.txt?t=a1b2c3", 404},
        {"/b.txt/?t=a1b2c3", 404},
        {"/.?t=a1b2c3", 404},
    };
    // A target without the right token gets 403 whether its name exists or not, as "/favicon.ico"
    // and "/b.txt" show. With the token, a ".." component or an absolute path gives 403, and any
    // other name that cannot be served gives 404. The path is judged after decoding, so
    // "/%2e%2e/secret.txt" is treated like "/../secret.txt".
    for (const auto& c : cases) {
        const ShareResponse response = get(c.target);
        EXPECT_EQ(response.status, c.status) << c.target;
        if (c.status != 200) {
            const std::string expected_body = c.status == 403 ? "Forbidden" : "Not Found";
            EXPECT_EQ(std::get<std::string>(response.body), expected_body) << c.target;
            EXPECT_EQ(header_of(response, "Content-Type"), "text/plain; charset=UTF-8") << c.target;
        }
    }
}

TEST_F(ShareRequestHandlerTest, RootAnswersTheListingPage) {
    const ShareResponse response = get("/?t=a1b2c3");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header_of(response, "Content-Type"), "text/html; charset=utf-8");
    const std::string& page = std::get<std::string>(response.body);
    // Six of the ten files that SetUp puts into the shared folder; the other four are the
    // .DS_Store file and the working files.
    EXPECT_NE(page.find("<p class=\"count\">6 فایل"), std::string::npos);
    // The slash of a nested name is encoded in the link, though the handler accepts both
    // "/sub%2Fc.zip" and "/sub/c.zip".
    EXPECT_NE(page.find("href=\"/sub%2Fc.zip?t=a1b2c3\""), std::string::npos);
    EXPECT_EQ(page.find("DS_Store"), std::string::npos);
}

// The archive of every file is the root with the key "zip", under the same token rules.
TEST_F(ShareRequestHandlerTest, ZipRouteFollowsTheTokenRules) {
    enum Kind { Zip, Page, File, Refused };
    const struct {
        std::string target;
        Kind kind;
    } cases[] = {
        {"/?t=a1b2c3&zip", Zip},           {"/?zip&t=a1b2c3", Zip},
        {"/?t=a1b2c3&zip=1", Zip},         {"//?t=a1b2c3&zip", Zip},
        {"/?t=a1b2c3&zipx", Page},         {"/?t=a1b2c3&Zip", Page},
        {"/b.txt?t=a1b2c3&zip", File},     {"/?zip", Refused},
        {"/?zip&t=bad", Refused},          {"/?T=a1b2c3&zip", Refused},
        {"/?t=bad&t=a1b2c3&zip", Refused}, {"/?zip=a1b2c3", Refused},
    };
    // The key has to be exactly "zip" in lower case, with or without a value and on either side of
    // the token. On the path of a file it changes nothing. "/?zip=a1b2c3" is refused because the
    // token counts only under the key "t".
    for (const auto& c : cases) {
        const ShareResponse response = get(c.target);
        switch (c.kind) {
            case Zip:
                EXPECT_EQ(response.status, 200) << c.target;
                EXPECT_TRUE(std::holds_alternative<ZipArchiveStream>(response.body)) << c.target;
                break;
            case Page:
                EXPECT_EQ(header_of(response, "Content-Type"), "text/html; charset=utf-8")
                    << c.target;
                break;
            case File:
                EXPECT_TRUE(std::holds_alternative<FileBody>(response.body)) << c.target;
                break;
            case Refused:
                EXPECT_EQ(response.status, 403) << c.target;
                break;
        }
    }
}

// The archive holds the files the page lists, in its order, under their listed names.
TEST_F(ShareRequestHandlerTest, ZipHoldsTheListedFiles) {
    const ShareResponse response = get("/?t=a1b2c3&zip");
    const ZipLayout& layout = std::get<ZipArchiveStream>(response.body).layout();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < layout.count(); ++i) names.push_back(layout.member(i).name);
    // Names sort by their bytes, so "a b ی.txt" comes first and "x..y.mkv" last.
    const std::vector<std::string> expected = {"a b ی.txt", "b.txt",   "data.bin", "empty.txt",
                                               "sub/c.zip", "x..y.mkv"};  // no working files
    EXPECT_EQ(names, expected);
    // Index 2 is data.bin in the order above, so its size must be the 1000 bytes written by SetUp.
    EXPECT_EQ(layout.member(2).size, data_.size());
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/zip"},
        {"Content-Disposition", "attachment; filename=\"share.zip\"; filename*=UTF-8''share.zip"},
        {"Accept-Ranges", "bytes"},
        {"ETag", *header_of(response, "ETag")},
    };
    // The ETag is copied from the response itself, so this line checks the set and order of the
    // headers and not the value of the tag.
    EXPECT_EQ(response.headers, headers);
    // Without a Range header the stream covers the whole archive as laid out.
    EXPECT_EQ(std::get<ZipArchiveStream>(response.body).length(), layout.size());
}

// A range is served while the If-Range validator (if sent) is the archive's ETag; once a
// file changes, the ETag changes and a stale resume gets the whole new archive.
TEST_F(ShareRequestHandlerTest, ZipRangesHoldWhileTheETagMatches) {
    const ShareResponse whole = get("/?t=a1b2c3&zip");
    const std::string etag = *header_of(whole, "ETag");
    // Sixteen characters between two double quotes; the quotes are part of the tag and must be
    // sent back with it.
    ASSERT_EQ(etag.size(), 18u);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');
    const std::uint64_t size = std::get<ZipArchiveStream>(whole.body).length();
    const std::string content_range = "bytes 10-19/" + std::to_string(size);

    // The lower-case name shows that request headers are matched without regard to case. Both ends
    // are inclusive, so 10-19 is ten bytes, while the number after the slash in Content-Range is
    // the size of the whole archive.
    const ShareResponse plain = get("/?t=a1b2c3&zip", {{"range", "bytes=10-19"}});
    EXPECT_EQ(plain.status, 206);
    EXPECT_EQ(header_of(plain, "Content-Range"), content_range);
    EXPECT_EQ(std::get<ZipArchiveStream>(plain.body).length(), 10u);

    const ShareResponse same =
        get("/?t=a1b2c3&zip", {{"Range", "bytes=10-19"}, {"If-Range", etag}});
    EXPECT_EQ(same.status, 206);
    const ShareResponse other =
        get("/?t=a1b2c3&zip", {{"Range", "bytes=10-19"}, {"If-Range", "\"0000\""}});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(header_of(other, "Content-Range"), std::nullopt);
    // A list of ranges is not served in parts; the header is ignored and the whole archive is
    // sent.
    EXPECT_EQ(get("/?t=a1b2c3&zip", {{"Range", "bytes=0-1,5-9"}}).status, 200);

    // One byte longer than the "bee" written by SetUp, so a client that holds the start of the old
    // archive cannot append bytes of the new one.
    write_file(root_ / "b.txt", "bees");
    const ShareResponse changed =
        get("/?t=a1b2c3&zip", {{"Range", "bytes=10-19"}, {"If-Range", etag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(header_of(changed, "ETag"), etag);
}

// The download is named after the shared folder.
TEST_F(ShareRequestHandlerTest, ZipIsNamedAfterTheFolder) {
    write_file(dir_ / "پوشه من" / "a.txt", "a");
    // A path with a trailing slash has an empty last component, so the name has to come from the
    // folder before the slash.
    const ShareResponse response =
        handle_share_request({"/?t=a1b2c3&zip", {}}, (dir_ / "پوشه من").string() + "/", kToken);
    // The plain file name gets one underscore for each letter and not for each byte: four letters,
    // a space and two letters give "____ __". The second form carries the full UTF-8 name,
    // percent-encoded.
    EXPECT_EQ(header_of(response, "Content-Disposition"),
              "attachment; filename=\"____ __.zip\"; "
              "filename*=UTF-8''%D9%BE%D9%88%D8%B4%D9%87%20%D9%85%D9%86.zip");
}

TEST_F(ShareRequestHandlerTest, MissingFolderListsNothing) {
    // A folder that is not there is no error here; the page is served and counts zero files.
    const ShareResponse response =
        handle_share_request({"/?t=a1b2c3", {}}, dir_ / "missing", kToken);
    ASSERT_EQ(response.status, 200);
    EXPECT_NE(std::get<std::string>(response.body).find("<p class=\"count\">0 فایل"),
              std::string::npos);
}

TEST_F(ShareRequestHandlerTest, FileAnswerCarriesTheDownloadHeaders) {
    // 49 * 60 + 37 seconds after eight o'clock is 08:49:37. The 5 extra nanoseconds are absent
    // from Last-Modified, which holds whole seconds, but appear in the ETag as the nine digits
    // 000000005.
    const fs::file_time_type when = fs::file_time_type::clock::from_sys(
        std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(8) +
        std::chrono::seconds(49 * 60 + 37) + std::chrono::nanoseconds(5));
    fs::last_write_time(root_ / "sub/c.zip", when);
    // The inode number is known only once the file exists, so the expected tag is built from a
    // stat made after the time was set. It joins the inode, the size 3 and the modification
    // seconds in hexadecimal, followed by the nanoseconds.
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "sub/c.zip").c_str(), &st), 0);
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%llx-3-%llx.000000005\"",
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec));

    const ShareResponse response = get("/sub%2Fc.zip?t=a1b2c3");
    ASSERT_EQ(response.status, 200);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "application/octet-stream"},
        {"Content-Disposition", "attachment; filename=\"c.zip\"; filename*=UTF-8''c.zip"},
        {"Accept-Ranges", "bytes"},
        {"ETag", etag},
        {"Last-Modified", "Mon, 14 Dec 2026 08:49:37 GMT"},
    };
    // The vectors are compared whole, so an extra header or another order fails as well.
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(body_bytes(std::get<FileBody>(response.body)), "zip");

    const ShareResponse persian = get("/a%20b%20%DB%8C.txt?t=a1b2c3");
    // The letter ی is two bytes, yet it becomes one underscore in the plain name, while the
    // encoded form keeps both bytes as %DB%8C.
    EXPECT_EQ(header_of(persian, "Content-Disposition"),
              "attachment; filename=\"a b _.txt\"; filename*=UTF-8''a%20b%20%DB%8C.txt");
}

// A resumed download gets the rest of the same bytes only while If-Range still names the
// file as it is (its ETag, or its Last-Modified date); a weak tag, another tag or another
// date gets the whole file.
TEST_F(ShareRequestHandlerTest, FileRangesHoldWhileIfRangeMatches) {
    const ShareResponse whole = get("/data.bin?t=a1b2c3");
    const std::string etag = *header_of(whole, "ETag");
    const std::string date = *header_of(whole, "Last-Modified");
    const struct {
        std::string if_range;
        int status;
    } cases[] = {
        {etag, 206},        {" " + etag + " ", 206}, {date, 206},
        {"W/" + etag, 200}, {"\"other\"", 200},      {"Mon, 01 Jan 2001 00:00:00 GMT", 200},
        {"", 200},
    };
    // Spaces around the tag are ignored. An empty If-Range counts as a mismatch and not as a
    // missing header, so the range is dropped and the whole file is sent.
    for (const auto& c : cases) {
        const ShareResponse r =
            get("/data.bin?t=a1b2c3", {{"Range", "bytes=100-"}, {"If-Range", c.if_range}});
        EXPECT_EQ(r.status, c.status) << c.if_range;
    }
    // Changed since: the tag and the answer change.
    write_file(root_ / "data.bin", "new");
    const ShareResponse changed =
        get("/data.bin?t=a1b2c3", {{"Range", "bytes=1-"}, {"If-Range", etag}});
    // "bytes=1-" would fit the new three-byte file, so the 200 comes from the stale tag and not
    // from the range.
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(header_of(changed, "ETag"), etag);
    EXPECT_EQ(body_bytes(std::get<FileBody>(changed.body)), "new");
}

// A range that starts at or past the archive's end cannot be satisfied: 416 with the size,
// not the whole archive again.
TEST_F(ShareRequestHandlerTest, ZipRangePastItsEndIs416) {
    const ShareResponse whole = get("/?t=a1b2c3&zip");
    const std::uint64_t size = std::get<ZipArchiveStream>(whole.body).length();
    const std::string etag = *header_of(whole, "ETag");
    // Valid positions run from 0 to size - 1, so a start at size is the first that cannot be met.
    // The If-Range tag is the current one, which leaves the range as the only reason for the
    // refusal.
    for (const std::string& range :
         {"bytes=" + std::to_string(size) + "-",
          "bytes=" + std::to_string(size + 5) + "-" + std::to_string(size + 9)}) {
        const ShareResponse r = get("/?t=a1b2c3&zip", {{"Range", range}, {"If-Range", etag}});
        EXPECT_EQ(r.status, 416) << range;
        // With no range to name, the header has an asterisk in its place and gives only the size,
        // from which a client can tell that it already has everything.
        EXPECT_EQ(header_of(r, "Content-Range"), "bytes */" + std::to_string(size));
    }
    // The last byte alone is still a range that can be met.
    EXPECT_EQ(get("/?t=a1b2c3&zip", {{"Range", "bytes=" + std::to_string(size - 1) + "-"}}).status,
              206);
    // A stale If-Range: the whole new archive, whatever the range.
    EXPECT_EQ(get("/?t=a1b2c3&zip",
                  {{"Range", "bytes=" + std::to_string(size) + "-"}, {"If-Range", "\"stale\""}})
                  .status,
              200);
}

// Incomplete files are left out of the archive unless the listing's second link asks for
// them; the page has both links.
TEST_F(ShareRequestHandlerTest, ZipLeavesIncompleteFilesOutUnlessAsked) {
    // The entry says that 3000 of 4000 bytes are missing, which is the 75% looked for in the page
    // below.
    write_file(root_ / "halvex-extraction-report.json",
               R"({"files":[{"name":"data.bin","declared_size":4000,"final_size":1000,)"
               R"("truncated":true,"missing_bytes":3000}]})");
    // The report's entry counts only while the file has not changed since. Moving the file a
    // minute back makes it clearly older than the report, however coarse the file system's
    // timestamps are.
    fs::last_write_time(root_ / "data.bin",
                        fs::last_write_time(root_ / "data.bin") - std::chrono::minutes(1));
    // Copies the member names out before the response that holds the archive goes away.
    const auto names = [&](const std::string& target) {
        const ShareResponse r = get(target);
        const ZipLayout& layout = std::get<ZipArchiveStream>(r.body).layout();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < layout.count(); ++i) out.push_back(layout.member(i).name);
        return out;
    };
    const std::vector<std::string> without = names("/?t=a1b2c3&zip");
    const std::vector<std::string> with = names("/?t=a1b2c3&zip&incomplete");
    EXPECT_EQ(std::count(without.begin(), without.end(), "data.bin"), 0);
    EXPECT_EQ(std::count(with.begin(), with.end(), "data.bin"), 1);
    // Together with the counts above, this shows that the key adds data.bin and drops no other
    // member.
    EXPECT_EQ(with.size(), without.size() + 1);
    const std::string page = std::get<std::string>(get("/?t=a1b2c3").body);
    EXPECT_NE(page.find("<bdi dir=\"ltr\">75%</bdi>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/?t=a1b2c3&amp;zip&amp;incomplete\""), std::string::npos);
}

// Pictures, audio and video asked for by the page itself ("inline") come under their own
// type; any other file stays a download, so nothing the share serves can run in the page.
TEST_F(ShareRequestHandlerTest, MediaIsServedInlineOnlyForThePage) {
    write_file(root_ / "p.JPG", "jpeg");
    write_file(root_ / "page.html", "<script>");
    write_file(root_ / "pic.svg", "<svg/>");
    // The type comes from the extension, without regard to case; the content here is only the text
    // "jpeg".
    const ShareResponse picture = get("/p.JPG?t=a1b2c3&inline");
    EXPECT_EQ(header_of(picture, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header_of(picture, "Content-Disposition"), "inline");
    // Tells the browser to keep to the declared type and not to guess another from the bytes.
    EXPECT_EQ(header_of(picture, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header_of(get("/p.JPG?t=a1b2c3"), "Content-Type"), "application/octet-stream");
    // HTML and SVG can both carry scripts, so the "inline" key has no effect on them and they are
    // still sent as downloads.
    for (const char* target : {"/page.html?t=a1b2c3&inline", "/pic.svg?t=a1b2c3&inline"}) {
        const ShareResponse r = get(target);
        EXPECT_EQ(header_of(r, "Content-Type"), "application/octet-stream") << target;
        EXPECT_TRUE(header_of(r, "Content-Disposition")->starts_with("attachment")) << target;
    }
}

// The page in English, and narrowed by a filter sent as a form sends it.
TEST_F(ShareRequestHandlerTest, ListingTakesItsLanguageAndFilterFromTheQuery) {
    const std::string english = std::get<std::string>(get("/?t=a1b2c3&lang=en").body);
    EXPECT_NE(english.find("<html lang=\"en\""), std::string::npos);
    // In a form's query "+" stands for a space, so the filter is "A B" and finds "a b ی.txt" with
    // case ignored. In a path "+" would stay a plus sign.
    const std::string narrowed = std::get<std::string>(get("/?t=a1b2c3&q=A+B").body);
    EXPECT_NE(narrowed.find("<p class=\"count\">1 "), std::string::npos);
    EXPECT_NE(narrowed.find(">a b ی.txt<"), std::string::npos);
}

TEST_F(ShareRequestHandlerTest, NamesWithControlCharactersAndQuotesStayInsideTheHeader) {
    // Linux allows any byte in a file name except the slash and zero, so a name can hold quotes
    // and line breaks.
    const std::string name = "evil\"\r\nSet-Cookie: x=1;\t'.txt";
    write_file(root_ / name, "payload");
    const ShareResponse response = get("/evil%22%0D%0ASet-Cookie%3A%20x%3D1%3B%09%27.txt?t=a1b2c3");
    ASSERT_EQ(response.status, 200);
    // In the plain name the quote, the carriage return, the line feed and the tab each become one
    // underscore, hence three after "evil". The apostrophe may stay there, but it is written %27
    // in the second form, where apostrophes separate the character set and language from the name.
    EXPECT_EQ(header_of(response, "Content-Disposition"),
              "attachment; filename=\"evil___Set-Cookie: x=1;_'.txt\"; "
              "filename*=UTF-8''evil%22%0D%0ASet-Cookie%3A%20x%3D1%3B%09%27.txt");
    // A line break in a value would end the header early, and the rest of the name would be read
    // as a header of its own, here Set-Cookie.
    for (const auto& [key, value] : response.headers) {
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << key;
    }
}

TEST_F(ShareRequestHandlerTest, InvalidUtf8FileNamesCannotBeRequested) {
    write_file(root_ / "bad\xff.bin", "x");
    const ShareResponse response = get("/bad%FF.bin?t=a1b2c3");
    // The decoded request name holds U+FFFD, not the byte 0xFF, so it names no file.
    EXPECT_EQ(response.status, 404);
}

TEST_F(ShareRequestHandlerTest, ServesRangesAndWholeFiles) {
    const struct {
        std::string range;
        int status;
        std::uint64_t start, end;
    } cases[] = {
        {"bytes=0-", 206, 0, 999},          {"bytes=-100", 206, 900, 999},
        {"bytes=500-99999", 206, 500, 999}, {"bytes=1000-", 200, 0, 999},
        {"bytes=0-1,5-9", 200, 0, 999},     {"lines=1-2", 200, 0, 999},
        {"bytes=-5-", 200, 0, 999},         {"bytes=--5", 200, 0, 999},
    };
    // A range that cannot be used is ignored and the whole file is sent. That includes
    // "bytes=1000-", which starts at the file's size: a single file answers it with 200, where the
    // archive answers 416.
    for (const auto& c : cases) {
        const ShareResponse response = get("/data.bin?t=a1b2c3", {{"range", c.range}});
        // Asserted, because the checks below expect a FileBody and say nothing useful about
        // another kind of answer.
        ASSERT_EQ(response.status, c.status) << c.range;
        const auto& body = std::get<FileBody>(response.body);
        EXPECT_EQ(body.offset, c.start) << c.range;
        // The end is inclusive: 900 to 999 is 999 - 900 + 1 = 100 bytes.
        EXPECT_EQ(body.length, c.end - c.start + 1) << c.range;
        EXPECT_EQ(body_bytes(body), data_.substr(c.start, c.end - c.start + 1)) << c.range;
        const std::optional<std::string> content_range = header_of(response, "Content-Range");
        if (c.status == 206) {
            EXPECT_EQ(content_range,
                      "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000");
            // Content-Range is added after the headers that a whole file gets.
            EXPECT_EQ(response.headers.back().first, "Content-Range");
        } else {
            EXPECT_EQ(content_range, std::nullopt) << c.range;
        }
    }
}

TEST_F(ShareRequestHandlerTest, OnlyTheFirstRangeHeaderCounts) {
    // "RANGE" comes first and matches without regard to case, so the later "Range" header is not
    // looked at.
    const ShareResponse response = get(
        "/data.bin?t=a1b2c3", {{"X-Other", "1"}, {"RANGE", "bytes=0-9"}, {"Range", "bytes=10-19"}});
    EXPECT_EQ(header_of(response, "Content-Range"), "bytes 0-9/1000");
    // The first range starts after its end and is invalid. The handler does not fall back to the
    // second one, so the answer is the whole file.
    const ShareResponse ignored =
        get("/data.bin?t=a1b2c3", {{"Range", "bytes=5-1"}, {"Range", "bytes=0-9"}});
    EXPECT_EQ(ignored.status, 200);
}

TEST_F(ShareRequestHandlerTest, EmptyFileIsServedWholeEvenWithARange) {
    const ShareResponse response = get("/empty.txt?t=a1b2c3", {{"Range", "bytes=0-"}});
    EXPECT_EQ(response.status, 200);
    // An empty file has no byte that a range could name, so even "bytes=0-" gets 200 with a body
    // of length zero.
    EXPECT_EQ(std::get<FileBody>(response.body).length, 0u);
}

TEST_F(ShareRequestHandlerTest, UnreadableOrSpecialFilesAreNotFound) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test.
    EXPECT_EQ(get("/pipe?t=a1b2c3").status, 404);  // and the open does not block on it
    // The target is resolved from the folder that holds the link, so it leads to the file beside
    // the share. The rule against ".." applies to the requested name and not to the target of a
    // link.
    fs::create_symlink("../secret.txt", root_ / "escape.txt");
    // Links inside the folder are followed, as in the listing.
    EXPECT_EQ(get("/escape.txt?t=a1b2c3").status, 200);
    // Root can read a file whatever its permission bits say, so the check holds only for an
    // ordinary user.
    if (::geteuid() != 0) {
        write_file(root_ / "locked.txt", "x");
        fs::permissions(root_ / "locked.txt", fs::perms::none);
        EXPECT_EQ(get("/locked.txt?t=a1b2c3").status, 404);
    }
}

TEST_F(ShareRequestHandlerTest, OutputFolderWithTrailingSlashOrRelativeForm) {
    EXPECT_EQ(handle_share_request({"/b.txt?t=a1b2c3", {}}, root_.string() + "/", kToken).status,
              200);
    // The "." in the middle and the empty last part must not change which file is found.
    EXPECT_EQ(handle_share_request({"/b.txt?t=a1b2c3", {}}, root_ / "." / "", kToken).status, 200);
    const fs::path here = fs::current_path();
    // A relative folder is resolved from the working directory, so "share" names root_ only while
    // this setting is in force.
    fs::current_path(dir_.path());
    const ShareResponse relative =
        handle_share_request({"/sub/c.zip?t=a1b2c3", {}}, "share", kToken);
    // The working directory belongs to the whole process. It is restored before the check, and
    // before the temporary folder is removed, so later tests do not run from a deleted folder.
    fs::current_path(here);
    EXPECT_EQ(relative.status, 200);
}

}  // namespace
}  // namespace halvex
