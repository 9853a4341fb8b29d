// Repair mode: files rebuilt across the copies of a carousel, with bytes only where they
// belong. The invariant above all: a file reported complete is exactly the broadcast file,
// and an incomplete one holds the broadcast bytes wherever it does not hold zero holes.

#include <gtest/gtest.h>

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

// Feeds one copy of `body` under `name` with the bytes [gap_begin, gap_end) lost, telling
// the parser that `assumed_lost` bytes were lost.
void feed_copy(RecordParser& parser, const std::string& name, const std::string& body,
               std::size_t gap_begin, std::size_t gap_end, std::size_t assumed_lost,
               EventList& events) {
    const std::string bytes = record_bytes(name, body);
    const std::size_t body_at = bytes.size() - body.size();
    parser.feed(as_bytes(std::string_view(bytes).substr(0, body_at + gap_begin)), events);
    if (gap_end > gap_begin) parser.note_gap({1, assumed_lost}, events);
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

// Bytes after a gap count only when the copy ends at its declared size and the next record
// begins right there; then the two copies together complete the file.
TEST(Repair, AssumedOffsetsCountOnlyWhenTheNextRecordBeginsWhereTheyEnd) {
    const std::string body = random_bytes(1000, 7);
    const std::string next = record_bytes("next", "n");
    const struct {
        const char* label;
        std::size_t assumed_lost;  // 200 is right
        std::string after;         // what follows the copy
        bool gap_after = false;
        bool confirmed;
    } cases[] = {
        {"next record adjacent", 200, next, false, true},
        {"doubled magic adjacent", 200, record_bytes("next", "n", true), false, true},
        {"one byte between", 200, "x" + next, false, false},
        {"magic without a valid header", 200, kMagic + std::string(18, '\0') + next, false, false},
        {"nothing follows", 200, "", false, false},
        {"a gap before the next record", 200, next, true, false},
        {"too few assumed", 199, next, false, false},
        {"too many assumed", 201, next, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        RecordParser parser(dir / "out", test::unsynced_part_files(), /*repair=*/true);
        EventList events;
        feed_copy(parser, "f", body, 300, 500, c.assumed_lost, events);
        if (c.gap_after) parser.note_gap({1, 184}, events);
        parser.feed(as_bytes(c.after), events);
        const FinishSummary summary = parser.finish();
        const ExtractedFile* f = file_named(summary.finished_files, "f");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->truncated);
        EXPECT_EQ(f->size, body.size());
        EXPECT_EQ(f->missing, c.confirmed ? (Ranges{{300, 500}}) : (Ranges{{300, 1000}}));
        EXPECT_EQ(read_file(dir / "out/f"), with_holes(body, f->missing));
    }
}

TEST(Repair, CopiesDamagedInDifferentPlacesCompleteTheFile) {
    TempDir dir;
    const std::string body = random_bytes(5000, 3);
    RecordParser parser(dir / "out", test::unsynced_part_files(), /*repair=*/true);
    EventList events;
    feed_copy(parser, "dir/f.bin", body, 4000, 4500, 500, events);  // cut near the end
    feed_copy(parser, "dir/f.bin", body, 10, 900, 890, events);
    feed_copy(parser, "dir/f.bin", body, 2000, 2001, 1, events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    // The second copy is confirmed by the third record's start; the third one's gap is
    // already held, and it is a repeat of nothing: the file was complete before it.
    ASSERT_EQ(events_of<event::FileRepaired>(events).size(), 1u);
    EXPECT_EQ(to_json(events_of<event::FileRepaired>(events)[0]),
              to_json(event::FileRepaired{"dir/f.bin", 5000, 2}));
    const std::vector<event::FileCompleted> completed = events_of<event::FileCompleted>(events);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(to_json(completed[0]), to_json(event::FileCompleted{"dir/f.bin", 5000, 5000, false}));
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
    RecordParser parser(dir / "out", test::unsynced_part_files(), /*repair=*/true);
    EventList events;
    feed_copy(parser, "v", old_body, 1000, 2000, 1000, events);
    feed_copy(parser, "v", new_body, 2500, 2600, 100, events);
    parser.feed(as_bytes(record_bytes("next", "n")), events);
    const FinishSummary summary = parser.finish();
    const ExtractedFile* f = file_named(summary.finished_files, "v");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->missing, (Ranges{{2500, 2600}}));
    EXPECT_EQ(read_file(dir / "out/v"), with_holes(new_body, {{2500, 2600}}));
}

// Another size under the same name is another file: the first is settled as it stands
// and the second, still incomplete at the end, replaces it.
TEST(Repair, AnotherSizeUnderTheSameNameSettlesTheFirstFile) {
    TempDir dir;
    const std::string first = random_bytes(1000, 4);
    const std::string second = random_bytes(2000, 5);
    RecordParser parser(dir / "out", test::unsynced_part_files(), /*repair=*/true);
    EventList events;
    feed_copy(parser, "f", first, 100, 200, 100, events);
    feed_copy(parser, "f", second, 1800, 1900, 50, events);  // wrongly assumed
    const FinishSummary summary = parser.finish();
    EXPECT_FALSE(summary.fatal_error) << *summary.fatal_error;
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
    RecordParser parser(dir / "out", test::unsynced_part_files(), /*repair=*/true);
    EventList events;
    // Each record brings 5 of its 100 bytes before the next one begins (a resync): all stay
    // incomplete to the end.
    std::string payload;
    for (const char* name : {"n.halvex-part", "n", "m", "m.halvex-part", "a", "a/b"}) {
        payload += record_header(name, 100) + std::string(name).substr(0, 1) + "2345";
    }
    parser.feed(as_bytes(payload), events);
    const FinishSummary summary = parser.finish();
    EXPECT_FALSE(summary.fatal_error) << *summary.fatal_error;
    std::map<std::string, std::string> listed;
    for (const ExtractedFile& f : summary.finished_files) {
        EXPECT_EQ(f.missing, (Ranges{{5, 100}})) << f.name;
        listed[f.name] = f.name.substr(0, 1) + "2345" + std::string(95, '\0');
    }
    const std::vector<std::string> names = {"n.halvex-part",     "n (2)", "m",
                                            "m (2).halvex-part", "a",     "a (2)/b"};
    ASSERT_EQ(listed.size(), names.size());
    for (const std::string& name : names) EXPECT_TRUE(listed.contains(name)) << name;
    EXPECT_EQ(test::tree_of(dir / "out"), listed);
}

std::string write_stream(const TempDir& dir, const std::string& payload, const PackOptions& o) {
    const std::filesystem::path path = dir / "rec.ts";
    write_file(path, test::pack_stream(payload, o));
    return path;
}

// On a recording without damage, repair mode changes nothing a user or a tool can see.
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
            if (auto* f = std::get_if<event::Finished>(&e)) f->elapsed_ms = 0;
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
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        std::vector<std::string> contents;
        for (unsigned i = 0; i < 5; ++i) contents.push_back(seeded_content(rng, i + seed));
        const unsigned copies = 2 + rng() % 4;
        std::string carousel;
        for (unsigned c = 0; c < copies; ++c) {
            for (std::size_t i = 0; i < contents.size(); ++i) {
                carousel += record_bytes("f" + std::to_string(i), contents[i], rng() % 5 == 0);
            }
        }
        PackOptions o;
        o.seed = seed;
        o.lose = 0.001 * static_cast<double>(1 + rng() % 20);
        o.duplicate = rng() % 2 ? 0.01 : 0;
        o.corrupt = rng() % 2 ? 0.005 : 0;
        o.pes = rng() % 2 == 0;
        o.ac3 = o.pes && rng() % 2 == 0;
        o.adaptation = rng() % 3 == 0 ? 0.1 : 0;
        o.filler = static_cast<unsigned>(rng() % 3);
        o.packet_size = std::array<std::size_t, 3>{188, 192, 204}[rng() % 3];

        TempDir dir;
        const std::filesystem::path rec = write_stream(dir, carousel, o);
        const std::vector<ExtractionEvent> events =
            run_session({rec}, dir / "out", {.repair = true});
        repaired += events_of<event::FileRepaired>(events).size();
        for (const ExtractedFile& f : finished_of(events).files) {
            SCOPED_TRACE(f.name);
            ASSERT_EQ(f.name.substr(0, 1), "f");
            const std::string& source = contents.at(std::stoul(f.name.substr(1)));
            const std::string out = read_file(dir / "out" / f.name);
            if (!f.truncated) {
                ++complete;
                ASSERT_EQ(out, source);
                continue;
            }
            ++incomplete;
            // A file whose ranges are whole is complete: it is never left truncated.
            ASSERT_FALSE(f.missing.empty());
            ASSERT_EQ(out, with_holes(source, f.missing));
        }
    }
    std::printf("complete %zu (of them repaired %zu), incomplete %zu\n", complete, repaired,
                incomplete);
    EXPECT_GT(repaired, 0u);
}

}  // namespace
}  // namespace halvex
