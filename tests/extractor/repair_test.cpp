// SPDX-License-Identifier: GPL-3.0-or-later
// Repair mode: files rebuilt across the copies of a carousel, with bytes only where they
// belong. The invariant above all: a file reported complete is exactly the broadcast file,
// and an incomplete one holds the broadcast bytes wherever it does not hold zero holes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "broadcast/broadcast_record.h"
#include "extractor/extraction_session.h"
#include "extractor/record_parser.h"
#include "extractor/store_fakes.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::as_bytes;
using test::events_of;
using test::finished_of;
using test::kMagic;
using test::random_bytes;
using test::read_file;
using test::run_session;
using test::TempDir;
using test::write_file;

using Ranges = std::vector<ByteRange>;

constexpr ExtractionOptions kRepair{.repair = true};

// Feeds one copy of `body` under `name` with the bytes [gap_begin, gap_end) lost in
// `lost_packets` packets (by default as few as can carry them).
void feed_copy(RecordParser& parser, const std::string& name, const std::string& body,
               std::size_t gap_begin, std::size_t gap_end, EventList& events,
               unsigned lost_packets = 0) {
    const std::string bytes = record_bytes(name, body);
    const std::size_t body_at = bytes.size() - body.size();
    parser.feed(as_bytes(std::string_view(bytes).substr(0, body_at + gap_begin)), events);
    if (lost_packets == 0) lost_packets = static_cast<unsigned>((gap_end - gap_begin + 183) / 184);
    if (gap_end > gap_begin) parser.note_gap({lost_packets}, events);
    parser.feed(as_bytes(std::string_view(bytes).substr(body_at + gap_end)), events);
}

// `source` with zero bytes in `holes`: what a file written with those holes holds.
std::string with_holes(std::string source, const Ranges& holes) {
    for (const ByteRange& hole : holes) {
        std::fill(source.begin() + static_cast<std::ptrdiff_t>(hole.begin),
                  source.begin() + static_cast<std::ptrdiff_t>(hole.end), '\0');
    }
    return source;
}

const ExtractedFile* file_named(const std::vector<ExtractedFile>& files, const std::string& name) {
    for (const ExtractedFile& f : files) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Bytes after a gap are placed only at the one offset where they agree with bytes held
// from other copies; what comes between records, or gaps whose sizes could cancel out,
// never puts a byte at a wrong offset.
TEST(Repair, BytesAfterAGapArePlacedOnlyWhereHeldBytesAgree) {
    const std::string body = random_bytes(1000, 7);
    const std::string next = record_bytes("next", "n");
    struct Copy {
        std::size_t gap_begin, gap_end;
        std::string after;  // what follows the copy
        unsigned lost_packets = 0;
    };
    const struct {
        const char* label;
        std::vector<Copy> copies;
        Ranges missing;
    } cases[] = {
        {"one copy: nothing to agree with", {{300, 500, next}}, {{300, 1000}}},
        {"nothing follows", {{300, 500, ""}}, {{300, 1000}}},
        {"a later copy holds what the run overlaps", {{300, 500, next}, {700, 750, next}}, {}},
        {"the run waits for the later copy's certain bytes",
         {{300, 500, next}, {100, 200, next}, {900, 950, next}},
         {}},
        {"one byte between records", {{300, 500, "x" + next}, {700, 750, next}}, {}},
        {"a false record marker between records",
         {{300, 500, kMagic + std::string(18, '\0') + next}, {700, 750, next}},
         {}},
        // Wide bounds: the run fits wherever it meets no held byte, so it waits.
        {"more packets lost than the bytes need",
         {{300, 500, next, 5}, {700, 750, next}},
         {{700, 1000}}},
        // Nothing held agrees with either copy's bytes after the gap: both wait, and are
        // forgotten at the end.
        {"both copies lost the same bytes", {{300, 500, next}, {300, 500, next}}, {{300, 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
        EventList events;
        for (const Copy& copy : c.copies) {
            feed_copy(parser, "f", body, copy.gap_begin, copy.gap_end, events, copy.lost_packets);
            parser.feed(as_bytes(copy.after), events);
        }
        const FinishSummary summary = parser.finish();
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->truncated, !c.missing.empty());
        EXPECT_EQ(f->size, body.size());
        EXPECT_EQ(f->missing, c.missing);
        EXPECT_EQ(read_file(dir / "out/f"), with_holes(body, f->missing));
    }
}

// Two gaps in one copy whose lost packets carried 176 and 184 bytes: assuming each carried
// what the packet before it did (184, then 176) gives the right total and the wrong offset
// in between. The bytes between the gaps are placed only where another copy's bytes agree.
TEST(Repair, GapsOfDifferentSizesNeverShiftTheBytesBetweenThem) {
    TempDir dir;
    const std::string body = random_bytes(2000, 11);
    const std::string bytes = record_bytes("f", body);
    const std::size_t at = bytes.size() - body.size();
    const std::string_view all(bytes);
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    parser.feed(as_bytes(all.substr(0, at + 300)), events);
    parser.note_gap({1}, events);  // 176 bytes lost
    parser.feed(as_bytes(all.substr(at + 476, 424)), events);
    parser.note_gap({1}, events);  // 184 bytes lost
    parser.feed(as_bytes(all.substr(at + 1084)), events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    EventList after_one;
    // Alone, the copy gives only its certain bytes.
    {
        TempDir alone;
        RecordParser one(alone / "out", test::unsynced_part_files(), kRepair);
        one.feed(as_bytes(all.substr(0, at + 300)), after_one);
        one.note_gap({1}, after_one);
        one.feed(as_bytes(all.substr(at + 476, 424)), after_one);
        one.note_gap({1}, after_one);
        one.feed(as_bytes(all.substr(at + 1084)), after_one);
        one.feed(as_bytes(record_bytes("next", "n")), after_one);
        const FinishSummary summary = one.finish();
        EXPECT_EQ(file_named(summary.finished_files, "f")->missing, (Ranges{{300, 2000}}));
        EXPECT_EQ(read_file(alone / "out/f"), with_holes(body, {{300, 2000}}));
    }
    // A second copy, damaged later, places both runs exactly.
    feed_copy(parser, "f", body, 1500, 1684, events);
    const FinishSummary summary = parser.finish();
    EXPECT_FALSE(file_named(summary.finished_files, "f")->truncated);
    EXPECT_EQ(read_file(dir / "out/f"), body);
}

TEST(Repair, CopiesDamagedInDifferentPlacesCompleteTheFile) {
    TempDir dir;
    const std::string body = random_bytes(5000, 3);
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    feed_copy(parser, "dir/f.bin", body, 4000, 4500, events);  // cut near the end
    feed_copy(parser, "dir/f.bin", body, 10, 900, events);
    feed_copy(parser, "dir/f.bin", body, 2000, 2001, events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    // The second copy is confirmed by the third record's start; the third one's gap is
    // already held, and it is a repeat of nothing: the file was complete before it.
    ASSERT_EQ(events_of<event::FileRepaired>(events).size(), 1u);
    EXPECT_EQ(to_json(events_of<event::FileRepaired>(events)[0]),
              to_json(event::FileRepaired{"dir/f.bin", 5000, 2}));
    const std::vector<event::FileCompleted> completed = events_of<event::FileCompleted>(events);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(to_json(completed[0]),
              to_json(event::FileCompleted{"dir/f.bin", 5000, 5000, false, 1}));
    EXPECT_EQ(events_of<event::SkippedRepeat>(events).size(), 1u);
    const FinishSummary summary = parser.finish();
    EXPECT_EQ(read_file(dir / "out/dir/f.bin"), body);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/dir/f.bin.halvex-part"));
    EXPECT_FALSE(file_named(summary.finished_files, "dir/f.bin")->truncated);
}

// A copy whose certain bytes differ from those held is a newer version of the file: it
// replaces what was held instead of being mixed with it.
TEST(Repair, ANewVersionOfAFileIsNotMixedWithTheOld) {
    TempDir dir;
    const std::string old_body = random_bytes(3000, 1);
    const std::string new_body = random_bytes(3000, 2);
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    feed_copy(parser, "v", old_body, 2700, 2800, events);
    feed_copy(parser, "v", new_body, 2500, 2600, events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    const FinishSummary summary = parser.finish();
    const ExtractedFile* f = file_named(summary.finished_files, "v");
    ASSERT_NE(f, nullptr);
    // Nothing held of the new version overlaps its run after the gap, so the run waits; the
    // old version's bytes written after 2500 are not left in the file.
    EXPECT_EQ(f->missing, (Ranges{{2500, 3000}}));
    EXPECT_EQ(read_file(dir / "out/v"), with_holes(new_body, {{2500, 3000}}));
}

// One run into an output folder of one recording: what the parser made of `copies` of
// `body` under "f", each with one gap [begin, end).
FinishSummary run_recording(const std::filesystem::path& out, const std::string& body,
                            const std::vector<std::pair<std::size_t, std::size_t>>& copies) {
    RecordParser parser(out, test::unsynced_part_files(), kRepair);
    EventList events;
    for (const auto& [begin, end] : copies) {
        feed_copy(parser, "f", body, begin, end, events);
        parser.feed(as_bytes(record_bytes("next", "n")), events);
    }
    return parser.finish();
}

// Recordings of one carousel given one after another to the same output folder go on with
// the files the earlier ones left incomplete: each recording's bytes place the runs the
// other could not, in either order.
TEST(Repair, RecordingsIntoOneFolderCompleteAFileBetweenThem) {
    const std::string body = random_bytes(1000, 5);
    const struct {
        const char* label;
        std::size_t first_begin, first_end, second_begin, second_end;
    } cases[] = {
        {"the second holds what the first's run overlaps", 300, 500, 700, 750},
        {"each places the other's run", 300, 500, 100, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const FinishSummary first =
            run_recording(dir / "out", body, {{c.first_begin, c.first_end}});
        const ExtractedFile* f = file_named(first.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->missing, (Ranges{{c.first_begin, 1000}}));
        EXPECT_EQ(f->added, c.first_begin);
        // What the next run needs, in no more bytes than the file misses.
        const std::filesystem::path state = dir / "out/f.halvex-repair";
        ASSERT_TRUE(std::filesystem::exists(state));
        EXPECT_LE(std::filesystem::file_size(state), 1000 - c.first_begin);

        const FinishSummary second =
            run_recording(dir / "out", body, {{c.second_begin, c.second_end}});
        f = file_named(second.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->truncated);
        EXPECT_EQ(f->added, 1000 - c.first_begin);
        EXPECT_EQ(read_file(dir / "out/f"), body);
        EXPECT_FALSE(std::filesystem::exists(state));
    }
}

// What an earlier run kept is used only for the very file it was kept for: a file changed
// since, a damaged state, or a newer version of the broadcast file is not mixed with it.
TEST(Repair, AKeptStateIsUsedOnlyForTheUnchangedFile) {
    const std::string body = random_bytes(1000, 5);
    const std::string newer = random_bytes(1000, 6);
    const auto touch_byte = [](const std::filesystem::path& out) {
        std::string changed = read_file(out / "f");
        changed[10] = static_cast<char>(changed[10] ^ 1);
        write_file(out / "f", changed);
    };
    const auto damage_state = [](const std::filesystem::path& out) {
        std::string state = read_file(out / "f.halvex-repair");
        state[state.size() / 2] = static_cast<char>(state[state.size() / 2] ^ 1);
        write_file(out / "f.halvex-repair", state);
    };
    const struct {
        const char* label;
        void (*change)(const std::filesystem::path&);
        std::string second_body;
    } cases[] = {
        {"the file was changed", +touch_byte, body},
        {"the state is damaged", +damage_state, body},
        {"the broadcast file changed", nullptr, newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::filesystem::path out = dir / "out";
        run_recording(out, body, {{300, 500}});
        if (c.change != nullptr) c.change(out);
        const std::string before = read_file(out / "f");
        // The second recording alone holds only [0, 700) for certain: not the whole file,
        // so the file in the folder stays as it is.
        const FinishSummary second = run_recording(out, c.second_body, {{700, 750}});
        const ExtractedFile* f = file_named(second.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->truncated);
        EXPECT_EQ(read_file(out / "f"), before);
        EXPECT_FALSE(std::filesystem::exists(out / "f.halvex-part"));
        // A whole copy of it replaces it.
        const FinishSummary third = run_recording(out, c.second_body, {{0, 0}});
        f = file_named(third.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->truncated);
        EXPECT_EQ(read_file(out / "f"), c.second_body);
        EXPECT_FALSE(std::filesystem::exists(out / "f.halvex-repair"));
    }
}

// Another size under the same name is another file: the first is settled as it stands
// and the second, still incomplete at the end, replaces it.
TEST(Repair, AnotherSizeUnderTheSameNameSettlesTheFirstFile) {
    TempDir dir;
    const std::string first = random_bytes(1000, 4);
    const std::string second = random_bytes(2000, 5);
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    feed_copy(parser, "f", first, 100, 200, events);
    feed_copy(parser, "f", second, 1800, 1900, events);  // wrongly assumed
    const FinishSummary summary = parser.finish();
    EXPECT_FALSE(summary.fatal_error) << summary.fatal_error->message;
    ASSERT_EQ(summary.finished_files.size(), 1u);
    const ExtractedFile& f = summary.finished_files[0];
    EXPECT_TRUE(f.truncated);
    EXPECT_EQ(f.missing, (Ranges{{1800, 2000}}));
    EXPECT_EQ(read_file(dir / "out/f"), second.substr(0, 1800) + std::string(200, '\0'));
}

// Part files stay between copies, and their files' names are still free: names that
// collide with either get their own variants instead of overwriting or blocking them.
TEST(Repair, NamesOfFilesBeingRepairedAreNotGivenToOthers) {
    TempDir dir;
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    // Each record brings 5 of its 100 bytes before the next one begins (a resync, with no
    // gap the stream showed: where the bytes lost were, and so where those 5 belong, is not
    // known) or the recording ends: all stay incomplete to the end, and only the last,
    // which no other record cut short, holds its 5 bytes.
    std::string payload;
    for (const char* name : {"n.halvex-part", "n", "m", "m.halvex-part", "a", "a/b"}) {
        payload += record_header(name, 100) + std::string(name).substr(0, 1) + "2345";
    }
    parser.feed(as_bytes(payload), events);
    const FinishSummary summary = parser.finish();
    EXPECT_FALSE(summary.fatal_error) << summary.fatal_error->message;
    std::map<std::string, std::string> listed;
    for (const ExtractedFile& f : summary.finished_files) {
        const bool last = f.name == "a (2)/b";
        EXPECT_EQ(f.missing, (Ranges{{last ? 5u : 0u, 100}})) << f.name;
        listed[f.name] = last ? "a2345" + std::string(95, '\0') : std::string(100, '\0');
    }
    const std::vector<std::string> names = {"n.halvex-part",     "n (2)", "m",
                                            "m (2).halvex-part", "a",     "a (2)/b"};
    ASSERT_EQ(listed.size(), names.size());
    for (const std::string& name : names) EXPECT_TRUE(listed.contains(name)) << name;
    // Beside each incomplete file, what a later run needs to go on with it.
    std::map<std::string, std::string> tree = test::tree_of(dir / "out");
    for (const std::string& name : names) {
        EXPECT_EQ(tree.erase(name + ".halvex-repair"), 1u) << name;
    }
    EXPECT_EQ(tree, listed);
}

// `body` with the bytes [begin, end) changed (each one's bits inverted).
std::string changed(std::string body, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body[i] = static_cast<char>(~body[i]);
    return body;
}

// Whole copies of one file, some with bytes that the stream changed unnoticed: each block is
// decided by the majority of the copies that carried it, a file is never complete while a
// block has none, and the file tells how many copies vouch for it.
TEST(Repair, CopiesAreComparedAndTheMajorityDecides) {
    const std::string body = random_bytes(12000, 21);
    const std::string bad = changed(body, 5000, 5003);  // three bytes of block [4096, 8192)
    const struct {
        const char* label;
        std::vector<std::string> copies;
        bool truncated;
        std::uint32_t confirmations;
        Ranges disputed;
        Ranges corrected;
        std::string result;
        std::uint64_t repeats;  // copies that came while the file was complete
    } cases[] = {
        {"three copies agree", {body, body, body}, false, 3, {}, {}, body, 2},
        {"one copy", {body}, false, 1, {}, {}, body, 0},
        {"two copies disagree", {body, bad}, true, 1, {{4096, 8192}}, {}, body, 1},
        {"a later copy disagrees with two", {body, body, bad}, false, 2, {}, {}, body, 2},
        {"the first copy is outvoted", {bad, body, body}, false, 2, {}, {{4096, 8192}}, body, 1},
        // Corrected to the majority of three copies, then back to that of five.
        {"three of five",
         {bad, body, body, bad, bad},
         false,
         3,
         {},
         {{4096, 8192}, {4096, 8192}},
         bad,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
        EventList events;
        for (const std::string& copy : c.copies) feed_copy(parser, "f", copy, 0, 0, events);
        const FinishSummary summary = parser.finish();
        EXPECT_FALSE(summary.fatal_error);
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->truncated, c.truncated);
        EXPECT_EQ(f->confirmations, c.confirmations);
        EXPECT_EQ(f->disputed, c.disputed);
        EXPECT_TRUE(f->missing.empty());
        EXPECT_EQ(read_file(dir / "out/f"), c.result);
        Ranges corrected;
        for (const event::FileCorrected& e : events_of<event::FileCorrected>(events)) {
            corrected.insert(corrected.end(), e.ranges.begin(), e.ranges.end());
        }
        EXPECT_EQ(corrected, c.corrected);
        EXPECT_EQ(events_of<event::SkippedRepeat>(events).size(), c.repeats);
        EXPECT_FALSE(std::filesystem::exists(dir / "out/f.halvex-part"));
    }
}

// A copy that carries only part of a block (it lost what follows) still disputes the block
// when that part differs: a block received whole once is not taken as right against it.
TEST(Repair, APartOfABlockThatDiffersDisputesTheBlock) {
    const std::string body = random_bytes(12000, 28);
    const std::string bad = changed(body, 5000, 5003);  // three bytes of block [4096, 8192)
    const struct {
        const char* label;
        bool whole_copy_after;
        bool truncated;
        Ranges disputed;
        Ranges corrected;
        std::string result;
    } cases[] = {
        {"one against one", false, true, {{4096, 8192}}, {}, bad},
        {"a whole copy sides with the part", true, false, {}, {{4096, 8192}}, body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
        EventList events;
        feed_copy(parser, "f", bad, 0, 0, events);
        feed_copy(parser, "f", body, 6000, 12000, events);  // carries [4096, 6000) of the block
        if (c.whole_copy_after) feed_copy(parser, "f", body, 0, 0, events);
        const FinishSummary summary = parser.finish();
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->truncated, c.truncated);
        EXPECT_EQ(f->disputed, c.disputed);
        EXPECT_TRUE(read_file(dir / "out/f") == c.result);
        Ranges corrected;
        for (const event::FileCorrected& e : events_of<event::FileCorrected>(events)) {
            corrected.insert(corrected.end(), e.ranges.begin(), e.ranges.end());
        }
        EXPECT_EQ(corrected, c.corrected);
    }
}

// The line between a damaged copy and a newer version of the file: more differing bytes
// than one packet carries, and more than half of those the copy shares with the file.
TEST(Repair, ACopyThatDiffersInMostBytesIsANewVersionAndOneThatDiffersInFewIsDisputed) {
    const std::string body = random_bytes(8192, 22);
    const struct {
        const char* label;
        std::size_t begin, end;  // changed in the second copy
        bool new_version;
    } cases[] = {
        {"one packet's bytes", 1000, 1184, false},
        {"under half of the file", 1000, 4000, false},
        {"most of the file", 1000, 5500, true},
        {"a small file rewritten", 0, 8192, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
        EventList events;
        const std::string second = changed(body, c.begin, c.end);
        feed_copy(parser, "f", body, 0, 0, events);
        feed_copy(parser, "f", second, 0, 0, events);
        const FinishSummary summary = parser.finish();
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        if (c.new_version) {
            // The newer version replaces the file, whole from its one copy.
            EXPECT_FALSE(f->truncated);
            EXPECT_TRUE(f->disputed.empty());
            EXPECT_EQ(read_file(dir / "out/f"), second);
        } else {
            EXPECT_TRUE(f->truncated);
            EXPECT_FALSE(f->disputed.empty());
            EXPECT_EQ(read_file(dir / "out/f"), body);
        }
    }
}

// A file that an earlier run completed is compared with the first copy of a later run: it
// is read once, and confirmed or disputed like one of this run; nothing is rewritten.
TEST(Repair, AFileAnEarlierRunCompletedIsConfirmedByALaterOne) {
    const std::string body = random_bytes(10000, 23);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged copy" : "the same copy");
        TempDir dir;
        const FinishSummary first = run_recording(dir / "out", body, {{0, 0}});
        ASSERT_EQ(file_named(first.finished_files, "f")->confirmations, 1u);
        const std::string copy = damaged ? changed(body, 9000, 9001) : body;
        const FinishSummary second = run_recording(dir / "out", copy, {{0, 0}});
        const ExtractedFile* f = file_named(second.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(second.counters.skipped_repeats, 2u);  // f and the record after it
        EXPECT_EQ(second.counters.promotions, 0u);
        EXPECT_EQ(f->truncated, damaged);
        EXPECT_EQ(f->confirmations, damaged ? 1u : 2u);
        EXPECT_EQ(f->disputed, damaged ? (Ranges{{8192, 10000}}) : Ranges{});
        EXPECT_EQ(read_file(dir / "out/f"), body);
        EXPECT_FALSE(std::filesystem::exists(dir / "out/f.halvex-part"));
    }
}

// A file that lacks only a few bytes still keeps its state, and a file found whole in the
// folder with none (a --no-repair run's copy, say) is complete only once this run's copies
// carried all of it: a later copy of only its head never makes either complete.
TEST(Repair, OnlyAFileThisRunOrAnEarlierOneCompletedIsComplete) {
    const std::string body = random_bytes(10000, 24);
    {
        TempDir dir;
        run_recording(dir / "out", body, {{9972, 10000}});
        ASSERT_TRUE(std::filesystem::exists(dir / "out/f.halvex-repair"));
        const FinishSummary second = run_recording(dir / "out", body, {{3000, 10000}});
        const ExtractedFile* f = file_named(second.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->truncated);
        EXPECT_EQ(f->missing, (Ranges{{9972, 10000}}));
    }
    const std::string found = with_holes(body, {{9972, 10000}});
    const struct {
        const char* label;
        std::size_t gap_begin, gap_end;
        bool truncated;
        Ranges disputed;
    } cases[] = {
        {"a copy of its head", 3000, 10000, true, {}},
        {"a whole copy, which disputes the wrong block", 0, 0, true, {{8192, 10000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::filesystem::create_directories(dir / "out");
        write_file(dir / "out/f", found);
        const FinishSummary run = run_recording(dir / "out", body, {{c.gap_begin, c.gap_end}});
        const ExtractedFile* f = file_named(run.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->truncated, c.truncated);
        EXPECT_TRUE(f->missing.empty());
        EXPECT_EQ(f->disputed, c.disputed);
        EXPECT_EQ(read_file(dir / "out/f"), found);
    }
}

// Packets lost in a multiple of 16 leave no trace in the counter: the copy's body ends short
// when the next record's header comes. Its bytes after the last ones that another copy
// vouched for are not known to be in place and are not kept; those before are.
TEST(Repair, ACopyCutShortByALossTheCounterMissedKeepsOnlyWhatOthersVouchFor) {
    const std::string body = random_bytes(10000, 27);
    const std::string bytes = record_bytes("f", body);
    const std::size_t body_at = bytes.size() - body.size();
    // 16 packets of 184 bytes, gone from the middle with no gap noted.
    const std::string cut = bytes.substr(0, body_at + 5000) + bytes.substr(body_at + 5000 + 2944);
    const struct {
        const char* label;
        bool earlier_copy;  // a copy that lost its last 4000 bytes comes first
        Ranges missing;
    } cases[] = {
        {"alone", false, {{0, 10000}}},
        {"after a copy that holds the bytes before its loss", true, {{6000, 10000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
        EventList events;
        if (c.earlier_copy) feed_copy(parser, "f", body, 6000, 10000, events);
        parser.feed(as_bytes(cut), events);
        parser.feed(as_bytes(record_bytes("next", "n")), events);
        const FinishSummary summary = parser.finish();
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->truncated);
        EXPECT_EQ(f->missing, c.missing);
        EXPECT_TRUE(read_file(dir / "out/f") == with_holes(body, c.missing));
    }
}

// The same loss across the end of a body and the next record's header: the body reaches its
// declared size with the next record's bytes, and what follows is neither a record nor
// stuffing.
TEST(Repair, ABodyThatRunsPastItsEndIntoAnotherRecordIsNotTakenAsComplete) {
    const std::string body = random_bytes(10000, 29);
    const std::string bytes = record_bytes("f", body);
    const std::string after = record_bytes("g", random_bytes(8000, 30));
    const std::string stream = bytes + after;
    const std::size_t cut_at = bytes.size() - 1000;
    TempDir dir;
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    parser.feed(as_bytes(stream.substr(0, cut_at) + stream.substr(cut_at + 2944)), events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    const FinishSummary summary = parser.finish();
    const ExtractedFile* f = file_named(summary.finished_files, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->truncated);
    EXPECT_EQ(f->missing, (Ranges{{0, 10000}}));
}

// Blocks disputed when a run ends are kept beside the file: a later recording settles them.
TEST(Repair, ADisputeIsSettledByALaterRecording) {
    const std::string body = random_bytes(9000, 25);
    const std::string bad = changed(body, 100, 101);
    for (const bool later_is_bad : {false, true}) {
        SCOPED_TRACE(later_is_bad ? "the later copy sides with the second" : "with the first");
        TempDir dir;
        const auto run = [&](const std::vector<std::string>& copies) {
            RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
            EventList events;
            for (const std::string& copy : copies) feed_copy(parser, "f", copy, 0, 0, events);
            return parser.finish();
        };
        const FinishSummary first = run({body, bad});
        ASSERT_EQ(file_named(first.finished_files, "f")->disputed, (Ranges{{0, 4096}}));
        ASSERT_TRUE(std::filesystem::exists(dir / "out/f.halvex-repair"));
        const FinishSummary second = run({later_is_bad ? bad : body});
        const ExtractedFile* f = file_named(second.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->truncated);
        EXPECT_TRUE(f->disputed.empty());
        EXPECT_EQ(read_file(dir / "out/f"), later_is_bad ? bad : body);
        EXPECT_FALSE(std::filesystem::exists(dir / "out/f.halvex-repair"));
    }
}

// A gap whose size the stream tells exactly (a PES packet of declared length that lost part
// of its payload) does not break the chain: one copy places everything it received.
TEST(Repair, AGapOfExactSizeKeepsTheBytesAfterItInPlace) {
    const std::string body = random_bytes(9000, 26);
    const std::string bytes = record_bytes("f", body);
    const std::size_t body_at = bytes.size() - body.size();
    TempDir dir;
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    // 2 packets lost, 300 bytes of the body with them; and a second such gap later on.
    parser.feed(as_bytes(std::string_view(bytes).substr(0, body_at + 1000)), events);
    parser.note_gap({2, 300}, events);
    parser.feed(as_bytes(std::string_view(bytes).substr(body_at + 1300, 5000)), events);
    parser.note_gap({1, 184}, events);
    parser.feed(as_bytes(std::string_view(bytes).substr(body_at + 6484)), events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    const FinishSummary summary = parser.finish();
    const ExtractedFile* f = file_named(summary.finished_files, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->missing, (Ranges{{1000, 1300}, {6300, 6484}}));
    EXPECT_EQ(read_file(dir / "out/f"), with_holes(body, {{1000, 1300}, {6300, 6484}}));
}

// A file left incomplete whose state cannot be kept beside it says so: a later run cannot go
// on with it.
TEST(Repair, AStateThatCannotBeKeptIsReported) {
    TempDir dir;
    RecordParser parser(dir / "out", test::unsynced_part_files(), kRepair);
    EventList events;
    feed_copy(parser, "f.halvex-repair", "a file of its own", 0, 0, events);
    feed_copy(parser, "f", random_bytes(1000, 24), 500, 600, events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    const FinishSummary summary = parser.finish();
    const ExtractedFile* f = file_named(summary.finished_files, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->truncated);
    ASSERT_TRUE(f->cannot_continue);
    EXPECT_EQ(read_file(dir / "out/f.halvex-repair"), "a file of its own");
    EXPECT_FALSE(file_named(summary.finished_files, "next")->cannot_continue);
}

std::string write_stream(const TempDir& dir, const std::string& payload, const PackOptions& o) {
    const std::filesystem::path path = dir / "rec.ts";
    write_file(path, test::pack_stream(payload, o));
    return path;
}

// On a recording without damage, repair mode changes nothing a user or a tool can see but
// the confirmations it adds.
TEST(Repair, AnUndamagedRecordingGivesTheSameEventsAndFiles) {
    TempDir dir;
    std::string carousel;
    for (int copy = 0; copy < 2; ++copy) {
        carousel += record_bytes("a.bin", random_bytes(40000, 1));
        carousel += record_bytes("b/c.txt", std::string(5000, 'c') + kMagic + "x");
        carousel += record_bytes("empty", "");
    }
    const std::filesystem::path rec = write_stream(dir, carousel, {});
    std::vector<std::string> seen[2];
    for (const bool repair : {false, true}) {
        const std::filesystem::path out = dir / (repair ? "repair" : "plain");
        for (ExtractionEvent& e : run_session({rec}, out, {.repair = repair})) {
            if (std::holds_alternative<event::Progress>(e)) continue;
            if (auto* f = std::get_if<event::Finished>(&e)) {
                f->elapsed_ms = 0;
                // Repair mode tells how many copies vouch for each file.
                for (ExtractedFile& file : f->files) {
                    EXPECT_EQ(file.confirmations.has_value(), repair);
                    file.confirmations.reset();
                }
            }
            if (auto* c = std::get_if<event::FileCompleted>(&e)) {
                EXPECT_EQ(c->confirmations.has_value(), repair);
                c->confirmations.reset();
            }
            seen[repair].push_back(to_json(e));
        }
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(test::tree_of(dir / "plain"), test::tree_of(dir / "repair"));
}

// Contents that make agreement meaningless (one byte repeated, short repeated blocks) and
// ones with false record magics, on many seeded damaged carousels.
std::string seeded_content(std::mt19937_64& rng, unsigned kind) {
    const std::size_t size = 1 + rng() % 24000;
    switch (kind % 4) {
        case 0:
            return random_bytes(size, rng());
        case 1:
            return std::string(size, static_cast<char>(rng()));
        case 2: {
            const std::string block = random_bytes(1 + rng() % 300, rng());
            std::string out;
            while (out.size() < size) out += block;
            out.resize(size);
            return out;
        }
        default: {
            std::string out = random_bytes(size, rng());
            for (std::size_t at = rng() % 500; at + kMagic.size() < out.size(); at += 700) {
                out.replace(at, kMagic.size(), kMagic);
            }
            return out;
        }
    }
}

TEST(Repair, EveryFileReportedCompleteIsExactlyTheBroadcastFile) {
    std::size_t complete = 0;
    std::size_t repaired = 0;
    std::size_t incomplete = 0;
    std::size_t complete_received_once_wrong = 0;
    // HALVEX_REPAIR_SEEDS runs more seeds than the 60 of every test run.
    const char* seeds_text = std::getenv("HALVEX_REPAIR_SEEDS");
    const std::uint64_t seeds = seeds_text != nullptr ? std::strtoull(seeds_text, nullptr, 10) : 60;
    const char* first_text = std::getenv("HALVEX_REPAIR_FIRST_SEED");
    const std::uint64_t first = first_text != nullptr ? std::strtoull(first_text, nullptr, 10) : 1;
    for (std::uint64_t seed = first; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        std::vector<std::string> contents;
        for (unsigned i = 0; i < 5; ++i) contents.push_back(seeded_content(rng, i + seed));
        const unsigned copies = 2 + rng() % 5;
        // Every other seed, the copies come in two recordings, given one after the other
        // to the same output folder.
        const unsigned first_recording = rng() % 2 == 0 ? copies : 1 + rng() % (copies - 1);
        std::string carousels[2];
        for (unsigned c = 0; c < copies; ++c) {
            for (std::size_t i = 0; i < contents.size(); ++i) {
                carousels[c < first_recording ? 0 : 1] +=
                    record_bytes("f" + std::to_string(i), contents[i], rng() % 5 == 0);
            }
        }
        PackOptions o;
        o.seed = seed;
        o.lose = 0.001 * static_cast<double>(1 + rng() % 20);
        o.duplicate = rng() % 2 ? 0.01 : 0;
        o.corrupt = rng() % 2 ? 0.005 : 0;
        o.pes = rng() % 2 == 0;
        o.ac3 = o.pes && rng() % 2 == 0;
        if (rng() % 3 == 0) {  // long PES packets: a PES header on any packet
            o.pes = o.ac3 = false;
            o.pes_size = 500 + rng() % 65000;
        }
        // Payloads of varying length on a fraction of the packets, from none to all.
        o.adaptation = std::array<double, 4>{0, 0.1, 0.5, 1}[rng() % 4];
        o.pcr_every = rng() % 3 == 0 ? static_cast<unsigned>(1 + rng() % 40) : 0;
        o.filler = static_cast<unsigned>(rng() % 3);
        o.packet_size = std::array<std::size_t, 3>{188, 192, 204}[rng() % 3];
        // Damage beyond single lost packets, on some seeds: bit errors no receiver flagged,
        // packets out of order. HALVEX_REPAIR_HIDDEN_LOSS adds bursts of up to 40 lost
        // packets and 16, 32 or 48 packets cut out: losses the counter shows as fewer, or
        // not at all, which a run between two gaps can still hide, placed by its head.
        const bool hidden_loss = std::getenv("HALVEX_REPAIR_HIDDEN_LOSS") != nullptr;
        switch (rng() % 5) {
            case 0:
                // A run after a gap is placed only where it agrees with the bytes held, so a
                // bit error meets only the copies that carried its block before their first
                // gap: these seeds lose nothing.
                o.flip_bits = 0.002;
                o.lose = o.corrupt = 0;
                break;
            case 1:
                o.burst = hidden_loss ? 0.002 : 0;  // 1 to 40 packets
                break;
            case 2:
                o.reorder = 0.005;
                break;
            case 3:
                o.cut = hidden_loss ? 0.001 : 0;
                break;

            default:
                break;
        }

        SCOPED_TRACE("lose " + std::to_string(o.lose) + " flip " + std::to_string(o.flip_bits) +
                     " burst " + std::to_string(o.burst) + " cut " + std::to_string(o.cut) +
                     " reorder " + std::to_string(o.reorder) + " copies " + std::to_string(copies));
        TempDir dir;
        for (const std::string& carousel : carousels) {
            if (carousel.empty()) continue;
            const std::map<std::string, std::string> before =
                std::filesystem::exists(dir / "out") ? test::tree_of(dir / "out")
                                                     : std::map<std::string, std::string>{};
            const std::filesystem::path rec = write_stream(dir, carousel, o);
            o.seed += 7919;  // the next recording loses other packets
            const std::vector<ExtractionEvent> events = run_session({rec}, dir / "out", kRepair);
            repaired += events_of<event::FileRepaired>(events).size();
            for (const ExtractedFile& f : finished_of(events).files) {
                SCOPED_TRACE(f.name);
                const bool ours = f.name.size() == 2 && f.name[0] == 'f' && f.name[1] >= '0' &&
                                  f.name[1] < static_cast<char>('0' + contents.size());
                if (!ours && o.flip_bits > 0) {
                    // A bit error no receiver flagged in a record's header: another name, from
                    // one copy alone.
                    ASSERT_TRUE(f.truncated || f.confirmations == 1u);
                    continue;
                }
                ASSERT_TRUE(ours);
                const std::string& source = contents.at(std::stoul(f.name.substr(1)));
                const std::string out = read_file(dir / "out" / f.name);
                if (!f.truncated && o.flip_bits > 0 && out != source) {
                    // Bit errors no receiver flagged, in a block one copy alone carried.
                    ASSERT_EQ(f.confirmations, 1u);
                    ++complete_received_once_wrong;
                    continue;
                }
                if (!f.truncated) {
                    ++complete;
                    ASSERT_EQ(out.size(), source.size());
                    const auto diff = std::mismatch(out.begin(), out.end(), source.begin());
                    ASSERT_TRUE(diff.first == out.end())
                        << "first wrong byte at " << (diff.first - out.begin()) << " of "
                        << out.size();
                    continue;
                }
                ++incomplete;
                if (f.missing.empty() && f.disputed.empty()) {
                    // An earlier recording's file that this one could not better: kept.
                    ASSERT_TRUE(before.contains(f.name));
                    ASSERT_TRUE(out == before.at(f.name));
                    continue;
                }
                // Outside the missing ranges every byte is right, but in blocks whose copies
                // disagree with no majority.
                std::string expected = with_holes(source, f.missing);
                ASSERT_EQ(out.size(), expected.size());
                for (const ByteRange& r : f.disputed) {
                    std::copy(out.begin() + static_cast<std::ptrdiff_t>(r.begin),
                              out.begin() + static_cast<std::ptrdiff_t>(r.end),
                              expected.begin() + static_cast<std::ptrdiff_t>(r.begin));
                }
                const auto wrong = std::mismatch(out.begin(), out.end(), expected.begin());
                ASSERT_TRUE(wrong.first == out.end())
                    << "wrong byte at " << (wrong.first - out.begin()) << " of " << out.size();
            }
        }
    }
    std::printf(
        "complete %zu (of them repaired %zu), incomplete %zu, received once with a bit error "
        "%zu\n",
        complete, repaired, incomplete, complete_received_once_wrong);
    EXPECT_GT(repaired, 0u);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// A file whose missing range a later copy fills is in place as soon as those bytes (and a
// few after them, which place the rest an earlier copy kept) arrive: the rest of that
// copy's body is only counted, and its end reports nothing more.
TEST(Repair, AFileIsCompleteAsSoonAsItsMissingRangeArrives) {
    TempDir dir;
    const std::string body = random_bytes(200'000, 9);
    RecordParser parser(dir / "out", open_part_file, kRepair);
    EventList events;
    feed_copy(parser, "f.bin", body, 40'000, 50'000, events);  // loses [40000, 50000)
    ASSERT_FALSE(std::filesystem::exists(dir / "out/f.bin"));

    const std::string second = record_bytes("f.bin", body);
    const std::size_t body_at = second.size() - body.size();
    events.clear();
    parser.feed(as_bytes(std::string_view(second).substr(0, body_at + 60'000)), events);
    EXPECT_TRUE(read_file(dir / "out/f.bin") == body);
    const auto completed = events_of<event::FileCompleted>(events);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].name, "f.bin");
    EXPECT_EQ(completed[0].size, body.size());
    EXPECT_FALSE(completed[0].truncated);
    EXPECT_EQ(events_of<event::FileRepaired>(events).size(), 1u);

    // The rest of the body is read as body (no record is looked for in it) and reported no
    // more.
    events.clear();
    parser.feed(as_bytes(std::string_view(second).substr(body_at + 60'000)), events);
    parser.feed(as_bytes(record_bytes("g.txt", "g")), events);
    EXPECT_EQ(test::event_types(events),
              (std::vector<std::string>{"fileStarted", "fileCompleted"}));
    const FinishSummary summary = parser.finish();
    ASSERT_EQ(summary.finished_files.size(), 2u);
    EXPECT_EQ(summary.finished_files[0],
              (ExtractedFile{"f.bin", body.size(), false, {}, {}, 1, {}, {}}));
    EXPECT_TRUE(read_file(dir / "out/f.bin") == body);
}

}  // namespace
}  // namespace halvex
