// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/zip_archive_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::uint32_t le32(const std::string& bytes, std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Reads the window [start, start + length) of the archive in pieces of `piece` bytes.
std::string read_window(const ZipLayout& layout, const std::vector<fs::path>& paths,
                        std::uint64_t start, std::uint64_t length, std::size_t piece) {
    ZipArchiveStream stream(layout, paths, start, length);
    std::string out;
    std::vector<std::uint8_t> buffer(piece);
    while (out.size() < length) {
        Result<std::size_t> n = stream.read(out.size(), buffer);
        EXPECT_TRUE(n) << (n ? "" : n.error());
        if (!n || *n == 0) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    return out;
}

class ZipArchiveStreamTest : public ::testing::Test {
  protected:
    // Members with their listed sizes and the files behind them.
    void add(const std::string& name, const std::string& bytes) {
        write_file(dir_ / name, bytes);
        members_.push_back({name, bytes.size()});
        paths_.push_back(dir_ / name);
        contents_.push_back(bytes);
    }

    TempDir dir_;
    std::vector<ZipMember> members_;
    std::vector<fs::path> paths_;
    std::vector<std::string> contents_;
};

// A resumed download gets the same bytes as the whole one, wherever it resumes (inside a
// header, inside a file's bytes, in the central directory) and however the server's buffer
// cuts the reads; the CRCs are those of the files.
TEST_F(ZipArchiveStreamTest, AnyWindowHoldsTheSameBytesAsTheWholeArchive) {
    add("a.txt", "alpha");
    add("empty", "");
    add("sub/big.bin", test::random_bytes(300000, 3));
    add("z.bin", test::random_bytes(4097, 4));
    const ZipLayout layout(members_);
    const std::string whole = read_window(layout, paths_, 0, layout.size(), 65536);
    ASSERT_EQ(whole.size(), layout.size());
    for (std::size_t i = 0; i < layout.count(); ++i) {
        EXPECT_EQ(whole.substr(layout.data_offset(i), contents_[i].size()), contents_[i]);
        EXPECT_EQ(le32(whole, layout.descriptor_offset(i) + 4), crc_of(contents_[i]));
        EXPECT_EQ(le32(whole, layout.central_entry_offset(i) + 16), crc_of(contents_[i]));
    }

    std::vector<std::uint64_t> starts = {0, layout.size() - 1};
    for (std::size_t i = 0; i < layout.count(); ++i) {
        for (const std::uint64_t at :
             {layout.local_header_offset(i) + 3, layout.data_offset(i), layout.data_offset(i) + 1,
              layout.descriptor_offset(i), layout.central_entry_offset(i) + 10}) {
            starts.push_back(at);
        }
    }
    starts.push_back(layout.data_offset(2) + 200000);
    starts.push_back(layout.end_records_offset() + 5);
    for (const std::uint64_t start : starts) {
        for (const std::size_t piece : {7u, 65536u}) {
            const std::uint64_t length = std::min<std::uint64_t>(layout.size() - start, 250000);
            EXPECT_EQ(read_window(layout, paths_, start, length, piece),
                      whole.substr(start, length))
                << "window at " << start << ", read " << piece << " at a time";
        }
    }
}

// Files that changed after the listing keep the announced length and a matching CRC: a
// shorter one is padded with zero bytes, a longer one cut, a vanished one all zero bytes.
TEST_F(ZipArchiveStreamTest, FilesChangedSinceTheListingKeepTheLayout) {
    add("shrunk", std::string(100, 's'));
    add("grown", std::string(100, 'g'));
    add("gone", std::string(100, 'x'));
    write_file(dir_ / "shrunk", std::string(40, 's'));
    write_file(dir_ / "grown", std::string(200, 'g'));
    fs::remove(dir_ / "gone");
    const std::vector<std::string> sent = {std::string(40, 's') + std::string(60, '\0'),
                                           std::string(100, 'g'), std::string(100, '\0')};

    const ZipLayout layout(members_);
    const std::string whole = read_window(layout, paths_, 0, layout.size(), 4096);
    ASSERT_EQ(whole.size(), layout.size());
    for (std::size_t i = 0; i < layout.count(); ++i) {
        EXPECT_EQ(whole.substr(layout.data_offset(i), 100), sent[i]) << i;
        EXPECT_EQ(le32(whole, layout.central_entry_offset(i) + 16), crc_of(sent[i])) << i;
    }
    // Resuming in the central directory reads the files again for their CRCs: the same.
    const std::uint64_t start = layout.central_directory_offset();
    EXPECT_EQ(read_window(layout, paths_, start, layout.size() - start, 4096), whole.substr(start));
}

}  // namespace
}  // namespace halvex
