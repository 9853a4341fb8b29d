// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// The pointer and size go over as a byte span, so 0x00 bytes inside a field reach decode_name.
// Callers must give such fields as std::string (the "..."s form), because a plain literal turned
// into a string_view ends at its first 0x00.
std::string decode(std::string_view field) {
    return decode_name({reinterpret_cast<const std::uint8_t*>(field.data()), field.size()});
}

// Joining with '/' lets one string compare check both the text and the split, since no component
// may hold a '/' itself. The counter belongs to the caller, so numbering can carry on from one
// call to the next.
std::string display(std::string_view text, std::uint64_t& counter) {
    std::string out;
    for (const std::string& component : sanitise_name(text, counter)) {
        if (!out.empty()) out += '/';
        out += component;
    }
    return out;
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// What every component must be, whatever the broadcast sent.
void expect_safe(const std::vector<std::string>& components, std::string_view from) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next name.
    ASSERT_FALSE(components.empty()) << from;
    for (const std::string& c : components) {
        EXPECT_FALSE(c.empty()) << from;
        EXPECT_NE(c, ".") << from;
        EXPECT_NE(c, "..") << from;
        // The explicit length 3 keeps the 0x00 in the set; without it the literal would end after
        // the backslash.
        EXPECT_EQ(c.find_first_of(std::string_view("/\\\0", 3)), std::string::npos) << from;
        EXPECT_LE(c.size(), kMaxComponentBytes) << from;
        EXPECT_TRUE(is_valid_utf8(c)) << from;
        // Windows drops dots and spaces at the end of a name, so two different components could
        // otherwise meet in one file.
        EXPECT_FALSE(c.ends_with('.') || c.ends_with(' ')) << from;
    }
}

const std::string kPersianPdf = "\u06AF\u0632\u0627\u0631\u0634.pdf";  // گزارش.pdf
const std::string kReplacement = "\uFFFD";

TEST(RecordName, DecodesNameFields) {
    struct Case {
        const char* what;
        std::string field, text;
    };
    using namespace std::string_literals;
    // One case per line reads better than byte strings split by the formatter.
    // clang-format off
    const Case cases[] = {
        {"plain UTF-8", "report.pdf", "report.pdf"},
        {"Persian UTF-8", kPersianPdf, kPersianPdf},
        {"White_Space trimmed, including NBSP and U+3000", " \u00A0\u3000a b\t\n", "a b"},
        // FF FE 61 00 2E 00 74 00 78 00 74 00 00 00
        {"UTF-16LE with mark, trailing U+0000", "\xFF\xFE" "a\0.\0t\0x\0t\0\0\0"s, "a.txt"},
        {"UTF-16LE: last odd byte ignored", "\xFF\xFE" "a\0b\0c"s, "ab"},
        {"UTF-16LE: surrogate pair", "\xFF\xFE\x3D\xD8\xE1\xDC", "\U0001F4E1"},
        {"UTF-16LE: unpaired lead", "\xFF\xFE\x3D\xD8" "a\0"s, kReplacement + "a"},
        {"UTF-16LE: unpaired trail", "\xFF\xFE" "a\0\xE1\xDC"s, "a" + kReplacement},
        {"UTF-16LE: trimmed after the U+0000", "\xFF\xFE \0a\0\xA0\0\0\0"s, "a"},
        {"UTF-16LE: Persian", "\xFF\xFE\xAF\x06\x32\x06\x27\x06\x31\x06\x34\x06"
                              ".\0p\0d\0f\0"s, kPersianPdf},
        // Three bytes are not enough for the UTF-16LE rule: the piece is not UTF-8, and
        // its mark-chosen UTF-16LE decoding (the lone byte 41 malformed, -20) beats UTF-8
        // with replacement (FFFD FFFD A, -39).
        {"FF FE needs more than 3 bytes", "\xFF\xFE\x41", kReplacement},
        {"zero padding", "name.txt\0\0\0\0"s, "name.txt"},
        {"three 0x00: the whole field is the piece", "\0\0\0"s, "\0\0\0"s},
        {"best piece wins", "abc\0\0de"s, "abc"},
        {"equal scores: the later piece wins", "ab\0cd"s, "cd"},
        {"equal scores, trimmed pieces", " ab \0 cd"s, "cd"},
        {"any valid UTF-8 piece beats non-UTF-8 pieces", "\x90\xD2\xC7\0x"s, "x"},
        {"UTF-8 mark dropped from a valid piece", "\xEF\xBB\xBF" "a.txt", "a.txt"},
        // 90 D2 C7 D1 D4 is گزارش in windows-1256: +10 per letter against -20 per U+FFFD.
        {"windows-1256", "\x90\xD2\xC7\xD1\xD4.pdf", kPersianPdf},
        // 0x80 is the euro sign, 0x8D/0x8E/0x98 Persian letters, 0xFF U+06D2.
        {"windows-1256 high bytes", "\x80\x8D\x8E\x98\xFF", "\u20AC\u0686\u0698\u06A9\u06D2"},
        {"second kind is not trimmed", "\xA0\xD3\xE1\xC7\xE3", "\u00A0\u0633\u0644\u0627\u0645"},
        {"UTF-16BE with mark", "\xFE\xFF\x06\x33\x06\x44\x06\x27\x06\x45",
         "\u0633\u0644\u0627\u0645"},
        {"UTF-16LE mark inside a piece", "x\xFF\0\xFF\xFE\x33\x06\x44\x06"s, "\u0633\u0644"},
        // Both candidates score -18 (a, U+FFFD, b; U+FEFF scores 0): the later, marked one wins.
        {"UTF-8 mark on an invalid piece, tie", "\xEF\xBB\xBF" "a\xFF" "b",
         "a" + kReplacement + "b"},
        // UTF-16BE of 42 'a' is 21 CJK characters (score 0); UTF-8 with replacement
        // scores -40 + 42.
        {"replacement candidate can win", "\xFE\xFF" + repeat("a", 42),
         kReplacement + kReplacement + repeat("a", 42)},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both strings are std::string, so the comparison covers embedded and trailing 0x00 bytes
        // too.
        EXPECT_EQ(decode(c.field), c.text) << c.what;
    }
}

TEST(RecordName, ScoresCharacters) {
    struct Case {
        std::string text;
        std::int32_t score;
    };
    // Printable ASCII counts +1 and the Arabic ranges +10, while control characters below 0x20 and
    // U+FFFD count -20. The third case takes both ends of two Arabic ranges (4 * 10 = 40), and the
    // fourth their outer neighbours, which count 0 like U+00E9 and 0x7F. The last case is 2 + 10 -
    // 20 = -8.
    const Case cases[] = {
        {"", 0},
        {" ~", 2},
        {"\u0600\u06FF\uFB50\uFDFF", 40},
        {"\u05FF\u0700\uFB4F\uFE00\u00E9\x7F", 0},
        {std::string("\0\x1F", 2) + kReplacement, -60},
        {"ab\u06AF" + kReplacement, -8},
    };
    for (const Case& c : cases) EXPECT_EQ(name_score(c.text), c.score) << c.text;
}

TEST(RecordName, SanitisesIntoComponents) {
    struct Case {
        std::string text, display;
    };
    using namespace std::string_literals;
    // Both slashes separate, and components that are empty after trimming vanish, as with ". .
    // ./x". Device names are matched without regard to case on the part before the first dot, so
    // "nul.tar.gz" gets an underscore while "COM10.txt" and "CONSOLE" do not. Trimming has to come
    // before that match: "CON " would otherwise pass as a different name. 0x1F is replaced, 0x7F
    // is kept.
    const Case cases[] = {
        {"a/../b", "a/b"},
        {"docs/a.pdf", "docs/a.pdf"},
        {"/etc/passwd", "etc/passwd"},
        {"..\\..\\windows\\win.ini", "windows/win.ini"},
        {"C:\\x", "C_/x"},
        {"\\\\server\\share\\f.txt", "server/share/f.txt"},
        {"a//b\\\\c", "a/b/c"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"\0\0\0"s, "___"},
        {"tab\there\x1F_\x7F", "tab_here__\x7F"},
        {"\u3000 name \u00A0/ x ", "name/x"},
        {"report. ", "report"},
        {"a../b...", "a/b"},
        {". . ./x", "x"},
        {"COM1.txt", "_COM1.txt"},
        {"COM10.txt", "COM10.txt"},
        {"CONSOLE", "CONSOLE"},
        {"con.txt", "_con.txt"},
        {"Aux", "_Aux"},
        {" nul.tar.gz", "_nul.tar.gz"},
        {"dir/PRN/lpt9", "dir/_PRN/_lpt9"},
        {"CON ", "_CON"},
        {"COM0 LPT0 CON1", "COM0 LPT0 CON1"},
        {"LPT0/COM0.x", "LPT0/COM0.x"},
        {kPersianPdf, kPersianPdf},
    };
    for (const Case& c : cases) {
        std::uint64_t counter = 0;
        EXPECT_EQ(display(c.text, counter), c.display) << c.text;
        // A counter still at zero shows that no case here fell back to a numbered name.
        EXPECT_EQ(counter, 0u) << c.text;
    }
}

TEST(RecordName, NumbersNamesThatLeaveNothing) {
    // One counter runs through all the calls, so each expected number depends on the calls before
    // it.
    std::uint64_t counter = 0;
    EXPECT_EQ(display(". . .", counter), "unnamed_1");
    // A name that keeps a component must not use up a number; the next fallback is therefore
    // unnamed_2.
    EXPECT_EQ(display("kept", counter), "kept");
    // Every component here is dropped, yet the whole name yields a single fallback, not one per
    // lost component.
    EXPECT_EQ(display("/../\\.. /", counter), "unnamed_2");
    EXPECT_EQ(display("", counter), "unnamed_3");
    EXPECT_EQ(display(" \u3000 ", counter), "unnamed_4");
    EXPECT_EQ(counter, 4u);
}

TEST(RecordName, DecodedThenSanitised) {
    using namespace std::string_literals;
    std::uint64_t counter = 0;
    // The field decodes to three U+0000, and each becomes an underscore, so something is left and
    // the counter stays at 0.
    EXPECT_EQ(display(decode("\0\0\0"s), counter), "___");
    // clang-format off
    const std::string utf16 = "\xFF\xFE" "a\0.\0t\0x\0t\0\0\0"s;
    // clang-format on
    EXPECT_EQ(display(decode(utf16), counter), "a.txt");
    // The 0x00 bytes split this into pieces made of dots and spaces only. Whichever wins,
    // sanitising leaves nothing of it.
    EXPECT_EQ(display(decode(" . . \0..\0"s), counter), "unnamed_1");
    // This decodes to "../\x": the ".." and the empty part between the two separators are dropped,
    // which leaves "x".
    EXPECT_EQ(display(decode("\xFF\xFE.\0.\0/\0\\\0x\0"s), counter), "x");
    EXPECT_EQ(counter, 1u);
}

TEST(RecordName, ShortensOverlongComponents) {
    struct Case {
        const char* what;
        std::string component, shortened;
    };
    const std::string persian = repeat("\u0641", 148) + ".mp4";  // 296 + 4 bytes
    // The expected lengths follow from a limit of 243 bytes. Sixty four-byte characters take 240,
    // and one more would make 244. An extension, its dot included, is kept up to 16 bytes, and the
    // stem gets the rest: 243 - 16 = 227. With ".y" kept, the stem's 241 dots may stay, since the
    // component does not end in one.
    const Case cases[] = {
        {"fits", repeat("a", kMaxComponentBytes), repeat("a", kMaxComponentBytes)},
        {"one byte over", repeat("a", kMaxComponentBytes + 1), repeat("a", kMaxComponentBytes)},
        // 239 bytes are left for the stem; the 120th two-byte letter does not fit.
        {"Persian with extension", persian, repeat("\u0641", 119) + ".mp4"},
        {"four-byte characters", repeat("\U0001F4E1", 80), repeat("\U0001F4E1", 60)},
        {"long extension is not one", "a." + repeat("b", 300), "a." + repeat("b", 241)},
        {"extension of exactly 16 bytes", repeat("a", 300) + "." + repeat("e", 15),
         repeat("a", kMaxComponentBytes - 16) + "." + repeat("e", 15)},
        {"leading dot is no extension", "." + repeat("a", 300), "." + repeat("a", 242)},
        // The last "." starts a 24-byte extension, too long to keep.
        {"cut end trimmed", "x" + repeat(" .\u3000", 100) + repeat("y", 20), "x"},
        {"nothing left", repeat(".", 300) + repeat("y", 20), "_"},
        {"dots before a kept extension", repeat(".", 300) + ".y", repeat(".", 241) + ".y"},
    };
    for (const Case& c : cases) {
        const std::string got = shorten_component(c.component);
        EXPECT_EQ(got, c.shortened) << c.what;
        EXPECT_LE(got.size(), kMaxComponentBytes) << c.what;
        // A cut inside a multi-byte character would fail here.
        EXPECT_TRUE(is_valid_utf8(got)) << c.what;
    }
}

TEST(RecordName, SanitisingShortensComponents) {
    std::uint64_t counter = 0;
    const std::string persian = repeat("\u0641", 148) + ".mp4";
    // The " . " must be trimmed before shortening. Otherwise its dot would be the last one and
    // start the extension, and ".mp4" would be cut off with the stem.
    const auto components = sanitise_name("\u0641\u0627/" + persian + " . ", counter);
    // The size has to be asserted, not just expected, because the lines below index into the
    // vector.
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0], "\u0641\u0627");
    EXPECT_EQ(components[1], repeat("\u0641", 119) + ".mp4");

    // The device-name underscore comes first and survives the cut.
    const auto device = sanitise_name("COM1." + repeat("x", 300), counter);
    ASSERT_EQ(device.size(), 1u);
    // "_COM1." takes 6 bytes, and the 301-byte extension is too long to keep, so the cut simply
    // falls at the limit.
    EXPECT_EQ(device[0], "_COM1." + repeat("x", kMaxComponentBytes - 6));
}

// These names are checked against the rules in expect_safe instead of exact results. Among them,
// C0 AE is an overlong form of ".", which is not valid UTF-8, and E2 80 AE is the right-to-left
// override.
TEST(RecordName, HostileNamesStaySafe) {
    using namespace std::string_literals;
    // clang-format off
    std::vector<std::string> fields = {
        "..", "/", "\\", "/etc/passwd", "C:\\Windows\\system32", "\\\\?\\C:\\x", "a\0/..\0b"s,
        "\x01\x02\x1F", "CON", "nul.", " . . . ", repeat("../", 300), repeat("/", 1023),
        repeat(".", 1023), repeat(" ", 1023), repeat("\u0641", 511), "\xFF\xFE.\0.\0/\0"s,
        "\xFF\xFE\0/\0\\"s, "\xFE\xFF\0.\0.\0/"s, "\xC0\xAE\xC0\xAE/x", "\xE2\x80\xAE" "cod.exe",
        repeat("\xFF\xFE", 511), repeat(" .", 400) + "x", "x" + repeat(" .", 400),
    };
    // clang-format on
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        // The product is reduced before 1 is added, so lengths lie in 1 to 1023; seed 1 gives 1 +
        // 7919 % 1023 = 759. As 7919 and 1023 share no factor, the 300 lengths all differ.
        fields.push_back(test::random_bytes(1 + seed * 7919 % 1023, seed));
    }
    std::uint64_t counter = 0;
    for (const std::string& field : fields) {
        // Decoding must give valid UTF-8 for any bytes at all, random ones included.
        const std::string text = decode(field);
        EXPECT_TRUE(is_valid_utf8(text));
        expect_safe(sanitise_name(text, counter), field);
        // Text that did not come through decode_name is repaired, not trusted.
        expect_safe(sanitise_name(field, counter), field);
    }
}

}  // namespace
}  // namespace halvex
