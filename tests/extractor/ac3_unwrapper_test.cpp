// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/ac3_unwrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

// The bytes passed on, as a string.
class Collect final : public ByteSink {
  public:
    void put(std::span<const std::uint8_t> bytes) override {
        out.append(bytes.begin(), bytes.end());
    }
    // Bytes from successive puts are joined without a mark, so a comparison sees what was passed
    // on and in which order, but not how it was divided into calls.
    std::string out;
};

// One payload given to the unwrapper: its bytes and whether it opens PES data.
struct Piece {
    std::string bytes;
    bool data_start = true;
};

// Each call starts with a new unwrapper, so nothing learned about one service carries over to the
// next case.
std::string run(const std::vector<Piece>& pieces, bool flush = true) {
    Ac3Unwrapper unwrapper;
    Collect sink;
    for (const Piece& p : pieces) {
        unwrapper.take({reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()},
                       p.data_start, sink);
    }
    // Ends the stream, so that data still held back for want of evidence reaches the sink before
    // its text is read.
    if (flush) unwrapper.flush(sink);
    return sink.out;
}

// An AC-3 sync frame header with frame information `a`, `b` (the key), then `data`.
std::string framed(std::string_view data, char a = 0x14, char b = 0x40) {
    // The header is seven bytes: four here, then `a`, `b` and a zero. The zero is added as a char,
    // since a string literal would end at it. So `framed("x")` is eight bytes, and the split case
    // below cuts it into three header bytes and the other four with the data.
    return std::string("\x0B\x77\x12\x34", 4) + a + b + '\x00' + std::string(data);
}

TEST(Ac3Unwrapper, LearnsWhetherTheServiceWrapsItsData) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string expected;
    };
    // Headers go only where the evidence says that the service wraps: after "plain", a single
    // framed payload comes out with its header intact. The last expected text is two adjacent
    // literals because `a`, `b` and `c` are hex digits and would otherwise be read as part of the
    // `\x77` escape.
    const Case cases[] = {
        {"a service that wraps",
         {{framed("one")}, {framed("two")}, {framed("three")}, {framed("four")}},
         "onetwothreefour"},
        {"data after each header",
         {{framed("a")}, {"bc", false}, {framed("d")}, {framed("e")}},
         "abcde"},
        {"a lone header at the start is taken as one", {{framed("only")}}, "only"},
        {"a service without headers",
         {{"plain"}, {framed("x")}, {"more"}},
         "plain" + framed("x") + "more"},
        {"data that opens with 0B 77, other frame information each time",
         {{framed("a", 0x01, 0x08)}, {framed("b", 0x02, 0x10)}, {framed("c", 0x03, 0x18)}},
         framed("a", 0x01, 0x08) + framed("b", 0x02, 0x10) + framed("c", 0x03, 0x18)},
        {"an implausible frame size",
         {{framed("a", 0x3F)}, {framed("b", 0x3F)}, {framed("c", 0x3F)}},
         framed("a", 0x3F) + framed("b", 0x3F) + framed("c", 0x3F)},
        {"a header split over two payloads",
         {{framed("x").substr(0, 3)}, {framed("x").substr(3), false}, {framed("y")}, {framed("z")}},
         "xyz"},
        {"a wrapping service with an unwrapped packet",
         {{framed("a")}, {framed("b")}, {framed("c")}, {"plain"}, {framed("d")}},
         "abcplaind"},
        {"data shorter than a header",
         {{"\x0B\x77"}, {framed("a")}, {framed("b")}, {framed("c")}},
         "\x0B\x77"
         "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.pieces), c.expected);
    }
}

TEST(Ac3Unwrapper, HoldsOnlyWhileTheEvidenceIsOpen) {
    Ac3Unwrapper unwrapper;
    Collect sink;
    auto take = [&](const std::string& bytes, bool start) {
        // The span points into the caller's string, here often a temporary that is gone after the
        // call, so bytes held for longer need a copy.
        unwrapper.take({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, start,
                       sink);
    };
    take("plain bytes", true);
    EXPECT_FALSE(unwrapper.holding());
    EXPECT_EQ(sink.out, "plain bytes");
    take(framed("a"), true);  // judged plain: a header now may be data, or the first of many
    EXPECT_TRUE(unwrapper.holding());
    take("next bytes", true);
    // A payload without a header settles the question: the held one was data. It goes out whole
    // and ahead of the new bytes, by `take` alone, as this test calls no flush.
    EXPECT_FALSE(unwrapper.holding());
    EXPECT_EQ(sink.out, "plain bytes" + framed("a") + "next bytes");
}

}  // namespace
}  // namespace halvex
