// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "main/core/qr_image.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the built `halvex qr` command through the shell and compares its output with the QR
// functions called directly in the test process. halvex_qr() sends stdout to a file in a temporary
// folder and returns it with the exit status. One test compares the PNG file byte for byte, one
// decodes the half-block drawing back into pairs of modules, and one checks the statuses for help,
// wrong usage and an output path that cannot be written.
struct QrRun {
    int status = -1;
    std::string out;
};

// Runs `halvex qr` with `args` (plain words, no quoting needed); stdout is not a terminal.
QrRun halvex_qr(const std::string& args, const TempDir& scratch) {
    const fs::path out = scratch / "stdout";
    const std::string command = std::string("'") + HALVEX_CLI_PATH + "' qr " + args + " >'" +
                                out.string() + "' 2>/dev/null </dev/null";
    const int raw = std::system(command.c_str());
    // system() gives a wait status, from which the exit code must be taken. A command that did not
    // exit normally yields -1, a status no test expects.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::read_file(out)};
}

TEST(QrCommand, WritesThePictureGenerateQrEncodes) {
    const TempDir dir;
    // The empty text too: the shell passes it as ''.
    for (const std::string url : {"http://192.168.1.20:8080/?t=0a1b2c", ""}) {
        // The single quotes keep the shell from treating `?` as a pattern and `&` as the end of
        // the command.
        const QrRun run = halvex_qr("'" + url + "' --output " + (dir / "qr.png").string(), dir);
        EXPECT_EQ(run.status, 0) << url;
        const Result<std::vector<std::uint8_t>> png = qr_png(url);
        ASSERT_TRUE(png.ok());
        const std::string written = test::read_file(dir / "qr.png");
        EXPECT_TRUE(written == std::string(png->begin(), png->end())) << url;
        EXPECT_EQ(*generate_qr(url), "data:image/png;base64," + base64_encode(*png));
    }
}

TEST(QrCommand, DrawsTheModulesWithHalfBlocks) {
    const TempDir dir;
    const QrRun run = halvex_qr("HALVEX", dir);
    ASSERT_EQ(run.status, 0);
    const Result<QrModules> modules = qr_modules("HALVEX");
    ASSERT_TRUE(modules.ok());

    // Version 1 with the quiet zone: 29 columns, 15 lines of two module rows each.
    std::vector<std::u32string> lines;
    std::u32string line;
    for (std::size_t i = 0; i < run.out.size();) {
        const auto c = static_cast<unsigned char>(run.out[i]);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
        } else if (c == ' ') {
            line.push_back(U' ');
            ++i;
        } else {  // the three block characters are three UTF-8 bytes each: E2 96 xx
            ASSERT_EQ(c, 0xE2);
            // Joins the low six bits of the last two bytes: E2 96 84 gives 0x2000 + (0x16 << 6) +
            // 0x04 = U+2584.
            line.push_back(0x2000 + ((static_cast<unsigned char>(run.out[i + 1]) & 0x3F) << 6) +
                           (static_cast<unsigned char>(run.out[i + 2]) & 0x3F));
            i += 3;
        }
    }
    // A line is stored only at its newline, so the count also shows that the last line ends with
    // one.
    ASSERT_EQ(lines.size(), 15u);
    for (std::size_t y = 0; y < lines.size(); ++y) {
        ASSERT_EQ(lines[y].size(), 29u) << y;
        for (std::size_t x = 0; x < 29; ++x) {
            // Takes the quiet zone of 4 modules off both coordinates; whatever falls outside the
            // 21 x 21 symbol is light. That covers the half line at the end too: for y = 14 the
            // bottom row is 29, so my = 25.
            const auto dark = [&](std::size_t row) {
                const int mx = static_cast<int>(x) - 4, my = static_cast<int>(row) - 4;
                return mx >= 0 && my >= 0 && mx < 21 && my < 21 && modules->is_dark(mx, my);
            };
            const bool top = dark(2 * y), bottom = dark(2 * y + 1);
            const char32_t expected = top && bottom ? U'\u2588'
                                      : top         ? U'\u2580'
                                      : bottom      ? U'\u2584'
                                                    : U' ';
            EXPECT_EQ(lines[y][x], expected) << x << "," << y;
        }
    }
}

TEST(QrCommand, ReportsUsageErrors) {
    const TempDir dir;
    EXPECT_EQ(halvex_qr("--help", dir).status, 0);
    EXPECT_NE(halvex_qr("--help", dir).out.find("Usage: halvex qr"), std::string::npos);
    // No word at all is a usage error, unlike the quoted empty text above, which is encoded.
    EXPECT_EQ(halvex_qr("", dir).status, 2);
    EXPECT_EQ(halvex_qr("a b", dir).status, 2);
    EXPECT_EQ(halvex_qr("a --bogus", dir).status, 2);
    EXPECT_EQ(halvex_qr("x --output " + (dir / "missing" / "qr.png").string(), dir).status, 1);
}

}  // namespace
}  // namespace halvex
