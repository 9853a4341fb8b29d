// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_parser.h"

#include <gtest/gtest.h>

#include "broadcast/broadcast_record.h"
#include "extractor/store_fakes.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::as_bytes;
using test::jsons;
using test::read_file;
using test::TempDir;
using test::tree_of;

using test::kMagic;
using test::le64;

// The parser with the best-copy rule, whose files these tests check (a copy cut short keeps
// what it received); repair_test.cpp checks the parser in repair mode.
constexpr ExtractionOptions kBestCopy{.repair = false};

// Magic, two unused bytes, name_len and payload_size: a header with any values.
std::string header(std::uint64_t name_len, std::uint64_t payload_size) {
    return kMagic + std::string(2, '\0') + le64(name_len) + le64(payload_size);
}

// The summary as one line, so that it compares with the events.
std::string summary_line(const FinishSummary& s) {
    std::string out = "files:";
    for (const ExtractedFile& f : s.finished_files) {
        out += " " + f.name + "=" + std::to_string(f.size) + (f.truncated ? "(cut)" : "");
    }
    const SessionCounters& c = s.counters;
    out += " magics=" + std::to_string(c.magics_found) +
           " rejected=" + std::to_string(c.rejected_headers) +
           " resyncs=" + std::to_string(c.resync_count) +
           " false=" + std::to_string(c.false_positive_magics) +
           " repeats=" + std::to_string(c.skipped_repeats) +
           " promotions=" + std::to_string(c.promotions) +
           " damaged=" + std::to_string(c.damaged_names) +
           " end=" + std::string(end_state_text(s.end_state)) +
           (s.fatal_error ? " error=" + s.fatal_error->message : "");
    return out;
}

struct Parsed {
    std::vector<std::string> events;  // the events, then the summary line
    std::map<std::string, std::string> files;
};

// Feeds `stream` cut at `cuts` (ascending offsets) into a parser writing to `out`.
Parsed parse(std::string_view stream, const std::vector<std::size_t>& cuts,
             const std::filesystem::path& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    Parsed result;
    {
        RecordParser parser(out, test::unsynced_part_files(), kBestCopy);
        EventList events;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
            parser.feed(as_bytes(stream.substr(from, to - from)), events);
            from = to;
        }
        result.events = jsons(events);
        result.events.push_back(summary_line(parser.finish()));
    }
    result.files = tree_of(out);
    return result;
}

Parsed parse(std::string_view stream, const std::filesystem::path& out) {
    return parse(stream, {}, out);
}

// A stream with one of everything the parser handles.
struct Sample {
    std::string stream;
    std::string fp_body, open_body;
};

Sample sample() {
    Sample s;
    std::string& st = s.stream;
    st += "xyz\xCA\xFE";                       // garbage, a partial magic
    st += record_bytes("a.txt", "abc", true);  // doubled magic
    st += header(0, 5);                        // rejected
    st += record_bytes("empty", "");           // empty file
    s.fp_body = std::string(40, 'f') + header(0, 9) + "\xCA\xFE\xC0zz\xCA";
    st += record_bytes("fp.bin", s.fp_body);  // a false magic, held bytes, CA at the end
    st += record_header("cut.bin", 100) + std::string(30, 'c');
    st += record_bytes("new.bin", "hello");  // begins inside cut.bin's body
    st += header(10, 3) + "abcd" + kMagic;   // a name cut by the next record
    st += std::string(2, '\0') + le64(9) + le64(3) + "after.txt" + "xyz";
    st += header(5, 99) + "nm\xCA\xFE\xC0";  // a name ending in the start of a magic
    st += "\xDE\xF0\x0D" + std::string(2, '\0') + le64(8) + le64(2) + "tail.txt" + "ok";
    st += record_bytes("last.bin", std::string(10, 'l') + kMagic);  // a magic ends the body
    st += "not a header at all!";
    st += record_bytes("a.txt", "abc");  // a repeat
    s.open_body = std::string(18, 'o') + "\xCA\xFE";
    st += record_header("open.bin", 50) + s.open_body;  // the input ends in the body
    return s;
}

TEST(RecordParser, ParsesEveryKindOfRecord) {
    TempDir dir;
    const Sample s = sample();
    const Parsed parsed = parse(s.stream, dir / "out");
    std::vector<std::string> expected = jsons({
        event::FileStarted{"a.txt", 3},
        event::FileCompleted{"a.txt", 3, 3, false},
        event::HeaderRejected{0, 5, "name_len out of range (0)"},
        event::FileStarted{"empty", 0},
        event::FileCompleted{"empty", 0, 0, false},
        event::FileStarted{"fp.bin", 70},
        event::FalsePositiveMagic{"fp.bin", 40},
        event::FileCompleted{"fp.bin", 70, 70, false},
        event::FileStarted{"cut.bin", 100},
        event::Resynced{"cut.bin", 30, 100},
        event::FileCompleted{"cut.bin", 30, 100, true},
        event::FileStarted{"new.bin", 5},
        event::FileCompleted{"new.bin", 5, 5, false},
        event::DamagedName{10, "abcd"},
        event::FileStarted{"after.txt", 3},
        event::FileCompleted{"after.txt", 3, 3, false},
        event::DamagedName{5, "nm"},
        event::FileStarted{"tail.txt", 2},
        event::FileCompleted{"tail.txt", 2, 2, false},
        event::FileStarted{"last.bin", 16},
        event::FalsePositiveMagic{"last.bin", 10},
        event::FileCompleted{"last.bin", 16, 16, false},
        event::SkippedRepeat{"a.txt", 3},
        event::FileStarted{"a.txt", 3},
        event::FileCompleted{"a.txt", 3, 3, false},
        event::FileStarted{"open.bin", 50},
    });
    expected.push_back(
        "files: a.txt=3 empty=0 fp.bin=70 cut.bin=30(cut) new.bin=5 after.txt=3 tail.txt=2 "
        "last.bin=16 "
        "open.bin=20(cut) magics=13 rejected=1 resyncs=1 false=2 repeats=1 promotions=0 damaged=2 "
        "end=clean");
    EXPECT_EQ(parsed.events, expected);
    EXPECT_EQ(parsed.files, (std::map<std::string, std::string>{
                                {"a.txt", "abc"},
                                {"empty", ""},
                                {"fp.bin", s.fp_body},
                                {"cut.bin", std::string(30, 'c')},
                                {"new.bin", "hello"},
                                {"after.txt", "xyz"},
                                {"tail.txt", "ok"},
                                {"last.bin", std::string(10, 'l') + kMagic},
                                {"open.bin", s.open_body},  // the held CA FE written at the end
                            }));
}

TEST(RecordParser, AnySplitOfTheInputGivesTheSameResult) {
    TempDir dir;
    const std::string stream = sample().stream;
    const Parsed whole = parse(stream, dir / "out");
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const Parsed split = parse(stream, {cut}, dir / "out");
        ASSERT_EQ(split.events, whole.events) << "cut at " << cut;
        ASSERT_EQ(split.files, whole.files) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte(stream.size());
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = i;
    const Parsed bytewise = parse(stream, every_byte, dir / "out");
    EXPECT_EQ(bytewise.events, whole.events);
    EXPECT_EQ(bytewise.files, whole.files);
}

TEST(RecordParser, RejectsImplausibleHeaders) {
    struct Case {
        std::uint64_t name_len, payload_size;
        const char* reason;  // nullptr: accepted
    };
    const Case cases[] = {
        {0, 3, "name_len out of range (0)"},
        {1024, 3, "name_len out of range (1024)"},
        {0, 4294967297, "name_len out of range (0)"},  // name_len is tested first
        {~0ull, 0, "name_len out of range (18446744073709551615)"},
        {3, 4294967297, "payload_size too large (4294967297 bytes)"},
        {3, 4294967296, nullptr},
        {1023, 0, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "accepted");
        std::string name;  // "n/n/n…": folders of one letter, so that no component is shortened
        while (c.name_len < 2000 && name.size() < c.name_len) name += name.size() % 2 ? '/' : 'n';
        const Parsed parsed = parse(header(c.name_len, c.payload_size) + name, dir / "out");
        const std::string expected =
            c.reason ? to_json(event::HeaderRejected{c.name_len, c.payload_size, c.reason})
                     : to_json(event::FileStarted{name, c.payload_size});
        EXPECT_EQ(parsed.events.front(), expected);
    }
}

TEST(RecordParser, DoubledMagicIsOneRecordAndATripledOneIsRejected) {
    TempDir dir;
    const Parsed doubled = parse(kMagic + record_bytes("a", "x"), dir / "out");
    EXPECT_EQ(doubled.events.front(), to_json(event::FileStarted{"a", 1}));
    EXPECT_EQ(doubled.files.at("a"), "x");

    // The third copy becomes the start of the header: name_len begins with C0 DE F0 0D,
    // followed by the real header's unused bytes and name_len.
    const Parsed tripled = parse(kMagic + kMagic + record_bytes("a", "x"), dir / "out");
    const std::uint64_t name_len = 0x00010000'0DF0DEC0;
    EXPECT_EQ(
        tripled.events.front(),
        to_json(event::HeaderRejected{name_len, 0x00010000'00000000,
                                      "name_len out of range (" + std::to_string(name_len) + ")"}));
    EXPECT_TRUE(tripled.files.empty());
}

TEST(RecordParser, FalseMagicsInsideABodyStayInPlace) {
    // A doubled false magic: the look-ahead is re-fed and its magic is judged again.
    TempDir dir;
    const std::string body =
        "head" + kMagic + kMagic + std::string(18, 'q') + "\xCA\xFE\xC0\xDE\xF0" + "tail";
    const Parsed parsed = parse(record_bytes("f", body) + record_bytes("g", "1"), dir / "out");
    EXPECT_EQ(parsed.events,
              (std::vector<std::string>{
                  to_json(event::FileStarted{"f", body.size()}),
                  to_json(event::FalsePositiveMagic{"f", 4}),
                  to_json(event::FalsePositiveMagic{"f", 10}),
                  to_json(event::FileCompleted{"f", body.size(), body.size(), false}),
                  to_json(event::FileStarted{"g", 1}),
                  to_json(event::FileCompleted{"g", 1, 1, false}),
                  "files: f=" + std::to_string(body.size()) +
                      " g=1 magics=2 rejected=0 resyncs=0 false=2 repeats=0 promotions=0 "
                      "damaged=0 end=clean",
              }));
    EXPECT_EQ(parsed.files.at("f"), body);
}

TEST(RecordParser, ResyncOnADoubledMagicInsideABody) {
    TempDir dir;
    const Parsed parsed =
        parse(record_header("f", 1000) + "partial" + record_bytes("g", "whole", true), dir / "out");
    EXPECT_EQ(parsed.events[1], to_json(event::Resynced{"f", 7, 1000}));
    EXPECT_EQ(parsed.files, (std::map<std::string, std::string>{{"f", "partial"}, {"g", "whole"}}));
}

TEST(RecordParser, EndStates) {
    const std::string record = record_bytes("name", "body", true);
    struct Case {
        std::size_t length;  // of `record` fed
        const char* end_state;
    };
    const Case cases[] = {
        {3, "clean"},                         // inside the first magic: still searching
        {6, "mid-magic2"},                    // the magic slot is empty
        {9, "mid-magic2"},                    // inside the second magic
        {12, "mid-header"},                   // the doubled magic was judged
        {29, "mid-header"},                   // one header byte missing
        {30, "mid-filename"},                 // no name byte yet
        {33, "mid-filename"}, {36, "clean"},  // in the body: the file is kept, truncated
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Parsed parsed = parse(std::string_view(record).substr(0, c.length), dir / "out");
        EXPECT_TRUE(parsed.events.back().ends_with(std::string("end=") + c.end_state));
    }
    const Parsed in_body = parse(std::string_view(record).substr(0, 36), dir / "out");
    EXPECT_TRUE(in_body.events.back().starts_with("files: name=2(cut) magics=1 "));
    EXPECT_EQ(in_body.files.at("name"), "bo");

    // Ending in the look-ahead of a magic: neither the magic nor the look-ahead is written.
    const Parsed in_check = parse(record_header("f", 100) + "abc" + kMagic + "12345", dir / "out");
    EXPECT_TRUE(in_check.events.back().starts_with("files: f=3(cut) magics=1 "));
    EXPECT_TRUE(in_check.events.back().ends_with("end=clean"));
    EXPECT_EQ(in_check.files.at("f"), "abc");
}

// A body that ends in the first bytes of a magic is complete at once, so a continuity error
// in the next packet cannot mark it truncated; a full magic at its end still waits for the
// look-ahead.
TEST(RecordParser, BodyEndingInHeldMagicBytesCompletesAtOnce) {
    TempDir dir;
    for (std::size_t held = 1; held <= 6; ++held) {
        SCOPED_TRACE(held);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        RecordParser parser(dir / "out", test::unsynced_part_files(), kBestCopy);
        const std::string body = "data" + kMagic.substr(0, held);
        EventList events;
        parser.feed(as_bytes(record_bytes("f", body)), events);
        EXPECT_EQ(parser.is_searching(), held < 6);
        if (held < 6) {
            EXPECT_EQ(jsons(events).back(),
                      to_json(event::FileCompleted{"f", body.size(), body.size(), false}));
        }
        parser.note_gap({1}, events);  // what the session does
        parser.feed(as_bytes(record_bytes("g", "next")), events);
        const FinishSummary summary = parser.finish();
        const std::vector<ExtractedFile> expected =
            held < 6 ? std::vector<ExtractedFile>{{"f", body.size(), false}, {"g", 4, false}}
                     // The next record's magic and header make this a resync (after the
                     // damage mark), which drops the body's own magic.
                     : std::vector<ExtractedFile>{{"f", 4, true}, {"g", 4, false}};
        EXPECT_EQ(summary.finished_files, expected);
        if (held < 6) {
            EXPECT_EQ(read_file(dir / "out/f"), body);
        }
    }
}

TEST(RecordParser, ContinuityDamageMarksTheFileTruncated) {
    TempDir dir;
    RecordParser parser(dir / "out", test::unsynced_part_files(), kBestCopy);
    std::filesystem::create_directories(dir / "out");
    EventList events;
    const std::string record = record_bytes("f", "0123456789");
    parser.feed(as_bytes(std::string_view(record).substr(0, 20)), events);
    ASSERT_FALSE(parser.is_searching());
    parser.note_gap({1}, events);
    parser.feed(as_bytes(std::string_view(record).substr(20)), events);
    parser.feed(as_bytes(record_bytes("g", "ok")), events);
    EXPECT_EQ(parser.finish().finished_files,
              (std::vector<ExtractedFile>{{"f", 10, true}, {"g", 2, false}}));
}

}  // namespace
}  // namespace halvex
