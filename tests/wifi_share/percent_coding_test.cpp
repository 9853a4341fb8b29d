// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/percent_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

// Pins down percent encoding and its tolerant inverse with tables of input and expected text, then
// joins the two in a round trip. Encoding works byte by byte, so a two-byte letter becomes two
// escapes, and a slash is escaped as well, which keeps a nested name in one path segment. Decoding
// leaves malformed escapes as text and turns bytes that are not valid UTF-8 into U+FFFD.
TEST(PercentEncodeComponent, KeepsOnlyTheUnreservedSet) {
    const struct {
        std::string text, encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"sub/c.zip", "sub%2Fc.zip"},
        {"a b+c", "a%20b%2Bc"},
        {"a&b\"c", "a%26b%22c"},
        {"\xd9\x81 x", "%D9%81%20x"},  // Persian letter feh
        {"%\r\n'\\?#=", "%25%0D%0A%27%5C%3F%23%3D"},
        {std::string("n\0l", 3), "n%00l"},
        {"\xff", "%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.text), c.encoded) << c.text;
}

TEST(PercentDecodeLossy, DecodesPairsAndKeepsTheRest) {
    const struct {
        std::string text, decoded;
    } cases[] = {
        {"", ""},
        {"plain+text", "plain+text"},  // "+" is not a space in a path
        {"a%20b", "a b"},
        {"%2e%2E", ".."},  // either case
        {"sub%2Fc.zip", "sub/c.zip"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},  // a bad escape stays, scanning goes on
        {"%%41", "%A"},
        {"100%", "100%"},
        {"%D9%81", "\xd9\x81"},
        {"%c0%ae%c0%ae", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "."
        {"%ff", "\xef\xbf\xbd"},
        {"a%00b", std::string("a\0b", 3)},
        {"%2525", "%25"},  // decoded once only
    };
    // The overlong pair %c0%ae%c0%ae gives four U+FFFD, one for each byte, and so does not turn
    // into "..".
    for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.text), c.decoded) << c.text;
}

TEST(PercentCoding, RoundTripsValidUtf8) {
    const std::string names[] = {"A.mp4", "sub/c.zip", "ویدیو ۱.mkv", "a&b \"c\" <d>.txt",
                                 "tab\there"};
    for (const std::string& name : names) {
        // This holds for valid UTF-8 only: the byte 0xFF encodes to %FF, which decodes to U+FFFD.
        EXPECT_EQ(percent_decode_lossy(percent_encode_component(name)), name);
    }
}

}  // namespace
}  // namespace halvex
