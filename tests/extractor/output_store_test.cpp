// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/output_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "extractor/record_name.h"
#include "extractor/store_fakes.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::as_bytes;
using test::jsons;
using test::output_error;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;

constexpr ExtractionOptions kBestCopy{.repair = false};

// GoogleTest builds a new fixture for each test, so the folder, the events and the open count
// start afresh. Within a test `events` keeps growing over the records, and a test that checks it
// exactly clears it first where earlier records have left events.
class OutputStoreTest : public ::testing::Test {
  protected:
    // The body runs after the members are initialised, so `out` already has its path here.
    OutputStoreTest() { std::filesystem::create_directories(out); }

    // One record through the store as the parser drives it: begin, the body in pieces,
    // finalised when complete or, cut short, at the end.
    BeginResult put(OutputStore& store, std::string_view name, std::string_view body,
                    std::uint64_t declared) {
        const BeginResult begun = store.begin_file(as_bytes(name), declared, events);
        // A dropped record has no file to write or finalise. A repeat that is skipped does go on:
        // its body is passed to the store and it is finished like the others.
        if (begun.outcome == BeginOutcome::kDropped) return begun;
        // A body longer than 184 bytes reaches the store in several calls, and an empty one in
        // none.
        for (std::size_t at = 0; at < body.size(); at += 184) {
            store.write_body(as_bytes(body.substr(at, 184)));
        }
        // The record is finished once, by one call or the other. With 10 bytes received of 1000
        // declared, finish_if_complete returns false and finalize_file closes the file short.
        if (!store.finish_if_complete(events)) store.finalize_file(events);
        return begun;
    }
    // Declares exactly the size of the body, so the record arrives complete.
    BeginResult put(OutputStore& store, std::string_view name, std::string_view body) {
        return put(store, name, body, body.size());
    }

    // The store with the best-copy rule, as these tests check it; repair_test.cpp checks the
    // store that rebuilds files across copies.
    OutputStore make_store() {
        // The store's part files count their opens through this pointer into the fixture, so the
        // store must not outlive the test.
        return OutputStore(out, test::unsynced_part_files(&opens), kBestCopy);
    }

    // `dir` must stay above `out`: members are initialised in the order of declaration, and the
    // path of `out` is built from `dir`.
    TempDir dir;
    std::filesystem::path out = dir / "out";
    EventList events;
    int opens = 0;
};

// The keep-or-promote table: which copy is in the output folder after a name comes again.
TEST_F(OutputStoreTest, KeepsTheBetterCopy) {
    struct Case {
        const char* what;
        // At most one of the two is set in a row; with neither, the name is new both to the
        // session and to the folder.
        std::optional<std::uint64_t> earlier_received;  // this session, declared 1000
        std::optional<std::uint64_t> on_disk;           // left by an earlier session
        std::uint64_t received;
        std::uint64_t declared;
        bool new_wins;
        // Describes the file that stays, as the store reports it. When 300 bytes come after 300 of
        // 1000, the earlier copy stays and is still truncated.
        bool truncated;
    };
    const Case cases[] = {
        {"nothing before", {}, {}, 1000, 1000, true, false},
        {"nothing before, cut", {}, {}, 10, 1000, true, true},
        {"incomplete before, complete now", 300, {}, 1000, 1000, true, false},
        {"incomplete before, longer but incomplete", 300, {}, 400, 1000, true, true},
        {"incomplete before, as long", 300, {}, 300, 1000, false, true},
        {"incomplete before, shorter", 300, {}, 200, 1000, false, true},
        {"on disk, complete now and shorter", {}, 500, 100, 100, true, false},
        {"on disk, longer but incomplete", {}, 500, 600, 1000, true, true},
        {"on disk, shorter and incomplete", {}, 500, 400, 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        events.clear();
        OutputStore store = make_store();
        // The old and the new body use different seeds, so the contents show which copy won even
        // when both are 300 bytes long.
        const std::string old_body =
            test::random_bytes(c.on_disk.value_or(c.earlier_received.value_or(0)), 1);
        // A file on disk is written past the store, which knows nothing of it from this session.
        // The earlier copy goes through the store with 1000 bytes declared and 300 received, so it
        // is remembered as incomplete.
        if (c.on_disk) write_file(out / "f.bin", old_body);
        if (c.earlier_received) put(store, "f.bin", old_body, 1000);
        const std::optional<std::uint64_t> previous = c.on_disk ? c.on_disk : c.earlier_received;
        events.clear();

        const std::string new_body = test::random_bytes(c.received, 2);
        // The copy is written even when it will lose, because its final length is known only at
        // the end: 200 bytes after 300 are still accepted here and given up when the record is
        // finished.
        EXPECT_EQ(put(store, "f.bin", new_body, c.declared).outcome, BeginOutcome::kWriting);

        const std::uint64_t size = c.new_wins ? c.received : *previous;
        EXPECT_EQ(read_file(out / "f.bin"), c.new_wins ? new_body : old_body);
        // The part file must be gone either way: renamed into place when the new copy wins,
        // discarded when the old one stays.
        EXPECT_FALSE(std::filesystem::exists(out / "f.bin.halvex-part"));
        EventList expected;
        // A promotion is reported only when a copy was replaced, and comes before the completion
        // of the same file. A first copy gives the completion alone.
        if (c.new_wins && previous)
            expected.push_back(event::Promoted{"f.bin", *previous, c.received, c.truncated});
        expected.push_back(event::FileCompleted{"f.bin", size, c.declared, c.truncated});
        EXPECT_EQ(jsons(events), jsons(expected));
        EXPECT_EQ(store.counters().promotions, c.new_wins && previous ? 1u : 0u);
        // The name came twice in some rows but has one entry, which describes the copy that was
        // kept.
        EXPECT_EQ(store.finished_files(),
                  (std::vector<ExtractedFile>{{"f.bin", size, c.truncated}}));
        EXPECT_FALSE(store.fatal_error());
    }
}

TEST_F(OutputStoreTest, SkipsRepeatsOfCompleteFilesWithoutTouchingThem) {
    OutputStore store = make_store();
    put(store, "docs/a.txt", "first copy");
    // The inode and the modification time show more than the contents would: a new file renamed
    // into place changes the first, a rewrite in place the second.
    struct stat before {};
    ASSERT_EQ(::stat((out / "docs/a.txt").c_str(), &before), 0);
    events.clear();

    // Both bodies are 10 bytes long but differ, so the repeat is recognised by its name and not by
    // its data, and a wrong overwrite would show.
    EXPECT_EQ(put(store, "docs/a.txt", "other data").outcome, BeginOutcome::kSkippingRepeat);
    EXPECT_EQ(jsons(events), jsons({event::SkippedRepeat{"docs/a.txt", 10},
                                    event::FileCompleted{"docs/a.txt", 10, 10, false}}));
    EXPECT_EQ(opens, 1);  // no part file for the repeat
    struct stat after {};
    ASSERT_EQ(::stat((out / "docs/a.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(out / "docs/a.txt"), "first copy");

    // A repeat of a file that has gone from the folder reports size 0.
    std::filesystem::remove(out / "docs/a.txt");
    events.clear();
    put(store, "docs/a.txt", "other data");
    EXPECT_EQ(jsons(events), jsons({event::SkippedRepeat{"docs/a.txt", 10},
                                    event::FileCompleted{"docs/a.txt", 0, 10, false}}));
    EXPECT_EQ(store.counters().skipped_repeats, 2u);
    // The list keeps the 10 bytes of the copy that was finished, although the last event gave 0
    // for the missing file.
    EXPECT_EQ(store.finished_files(), (std::vector<ExtractedFile>{{"docs/a.txt", 10, false}}));
}

TEST_F(OutputStoreTest, DamagedFileIsTruncatedAndTheFlagEndsWithIt) {
    OutputStore store = make_store();
    EXPECT_TRUE(store.gap_before_body());  // a gap while the header was read: the coming file
    // All 3 declared bytes arrive, yet the file counts as truncated because of the gap noted
    // before it. "b" follows without a new gap and is whole.
    put(store, "a", "abc");
    put(store, "b", "abc");
    EXPECT_TRUE(store.gap_before_body());
    // Without this the second gap would mark "c", a record that has nothing to do with it.
    store.clear_record_flags();  // the parser went back to searching
    put(store, "c", "abc");
    EXPECT_EQ(store.finished_files(),
              (std::vector<ExtractedFile>{{"a", 3, true}, {"b", 3, false}, {"c", 3, false}}));
}

TEST_F(OutputStoreTest, EmptyFile) {
    OutputStore store = make_store();
    // No piece of body is ever passed, so the file must come into being from beginning and
    // finishing the record alone.
    put(store, "empty", "");
    EXPECT_EQ(jsons(events), jsons({event::FileCompleted{"empty", 0, 0, false}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "empty"));
    EXPECT_EQ(std::filesystem::file_size(out / "empty"), 0u);
}

TEST_F(OutputStoreTest, WritesThroughTheBufferInLargeBlocks) {
    OutputStore store = make_store();
    // Two full buffers and a remainder, so the test covers blocks written on the way as well as
    // the tail left for the end.
    const std::string body = test::random_bytes(2 * kWriteBufferSize + 12345, 7);
    ASSERT_EQ(store.begin_file(as_bytes("big"), body.size(), events).outcome,
              BeginOutcome::kWriting);
    // One byte short of a full buffer: the part file exists, but nothing has been written to it.
    store.write_body(as_bytes(std::string_view(body).substr(0, kWriteBufferSize - 1)));
    EXPECT_EQ(std::filesystem::file_size(out / "big.halvex-part"), 0u);
    // The first of these two bytes fills the buffer and the second starts the next one, so the
    // file grows by exactly one block.
    store.write_body(as_bytes(std::string_view(body).substr(kWriteBufferSize - 1, 2)));
    EXPECT_EQ(std::filesystem::file_size(out / "big.halvex-part"), kWriteBufferSize);
    store.write_body(as_bytes(std::string_view(body).substr(kWriteBufferSize + 1)));
    // Finishing must write out what is still in the buffer before the rename, or the file would
    // lack its last bytes.
    EXPECT_TRUE(store.finish_if_complete(events));
    EXPECT_EQ(read_file(out / "big"), body);
}

// Names from a hostile broadcast stay inside the output folder and never stop the run.
TEST_F(OutputStoreTest, HostileNamesStayInside) {
    write_file(dir / "outside/keep.txt", "keep");
    // The length is given because a string built from the literal alone would end at the first
    // NUL.
    const std::string nul_name("x\0y\0", 4);
    const std::string long_name = std::string(1000, 'x') + ".txt";
    // 300 characters of two bytes each make 600 bytes. The limit on a component is checked in
    // bytes, not characters.
    std::string long_arabic;
    for (int i = 0; i < 300; ++i) long_arabic += "\xD8\xB3";  // U+0633
    const std::string names[] = {
        "..",
        "../../outside/keep.txt",
        "/etc/passwd",
        "..\\..\\outside\\x",
        "C:\\Windows\\evil.dll",
        nul_name,
        "\x01\x02\x1b[2J.txt",
        "CON",
        "com1.txt",
        " . . ",
        "...",
        "a/../../../b",
        long_name,
        "d/" + long_arabic + "/f",
        "./.",
        "a\\..\\..\\c",
    };
    OutputStore store = make_store();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        events.clear();
        const BeginResult begun = put(store, name, "data");
        // This also shows that no two names end at the same path, since the later one would come
        // back as a repeat.
        ASSERT_EQ(begun.outcome, BeginOutcome::kWriting);
        EXPECT_EQ(read_file(out / begun.display_name), "data");
        for (const auto& component : std::filesystem::path(begun.display_name)) {
            EXPECT_LE(component.native().size(), kMaxComponentBytes);
        }
        EXPECT_EQ(std::get<event::FileCompleted>(events.back()).name, begun.display_name);
    }
    EXPECT_FALSE(store.fatal_error());
    EXPECT_EQ(tree_of(dir / "outside"), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    std::size_t inside = 0;
    // Adds one for each path under "out/". A part file left behind would make the sum larger than
    // the number of finished files, and a file written elsewhere would make it smaller.
    for (const auto& [path, content] : tree_of(dir.path())) inside += path.starts_with("out/");
    EXPECT_EQ(inside, store.finished_files().size());

    // The display name is the sanitised one, shortened where a component was too long.
    EXPECT_EQ(store.finished_files()[1].name, "outside/keep.txt");
    // The indexes follow the order of `names`, which holds because each name gives one finished
    // file.
    EXPECT_EQ(store.finished_files()[2].name, "etc/passwd");
    EXPECT_EQ(store.finished_files()[4].name, "C_/Windows/evil.dll");
    const std::string& shortened = store.finished_files()[12].name;
    EXPECT_EQ(shortened, shorten_component(long_name));
    EXPECT_TRUE(shortened.ends_with(".txt"));
}

// A record whose path is taken by an entry of the wrong kind goes under a free variant of
// the conflicting component.
TEST_F(OutputStoreTest, NameConflictsGoUnderAFreeVariant) {
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(out / "x.txt");  // a folder where a file must go
    std::filesystem::create_directories(out /
                                        "g.bin.halvex-part");  // ... where a part file must go
    std::filesystem::create_symlink(dir / "elsewhere",
                                    out / "link");  // a link where a folder must go
    write_file(dir / "target.txt", "target");
    std::filesystem::create_symlink(dir / "target.txt",
                                    out / "f.txt");  // a link where a file must go
    std::filesystem::create_directories(out / ".hidden");
    // The name is exactly as long as a component may be. Its variant needs 4 more bytes for "
    // (2)", so the stem must lose 4 while the extension stays.
    const std::string long_name = std::string(kMaxComponentBytes - 4, 'n') + ".dat";
    std::filesystem::create_directories(out / long_name);

    struct Case {
        std::string name;
        std::string placed_as;
    };
    // The rows share one store and depend on their order. "a" must be a file before "a/b" comes,
    // and "a/b" must have made "a (2)/b" a file before "a (2)/b/c" needs a folder there. In
    // "g.bin" the final path itself is free, but a variant is still needed because its part file
    // has no place.
    const Case cases[] = {
        {"a", "a"},
        {"a/b", "a (2)/b"},  // a file where a folder must go
        {"c/d", "c/d"},
        {"c", "c (2)"},  // a folder where a file must go
        {"x.txt", "x (2).txt"},
        {"g.bin", "g (2).bin"},
        {"link/f", "link (2)/f"},
        {"f.txt", "f (2).txt"},
        {".hidden", ".hidden (2)"},
        {"a (2)/b/c", "a (2)/b (2)/c"},
        {long_name, std::string(kMaxComponentBytes - 8, 'n') + " (2).dat"},
        {"n.halvex-part", "n.halvex-part"},
        {"n", "n (2)"},      // its part file would overwrite the file finished before
        {"a/b", "a (2)/b"},  // again: a repeat of the variant
    };
    OutputStore store = make_store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body contains the name that was asked for, so a record that landed on the file of
        // another would show in the contents.
        EXPECT_EQ(put(store, c.name, "data:" + c.name).display_name, c.placed_as);
        EXPECT_EQ(read_file(out / c.placed_as), "data:" + c.name);
    }
    EXPECT_FALSE(store.fatal_error());
    // The last row is the one repeat: the store finds "a (2)/b" again for "a/b" instead of opening
    // a third variant.
    EXPECT_EQ(store.counters().skipped_repeats, 1u);
    EXPECT_EQ(read_file(out / "n.halvex-part"), "data:n.halvex-part");
    // The links in the output folder were neither followed nor written through.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_EQ(read_file(dir / "target.txt"), "target");
}

TEST_F(OutputStoreTest, WriteErrorIsKeptAndTheRestOfTheBodyCounted) {
    // The disk takes one full buffer and 100 bytes more, so writing fails in the middle of the
    // second of three blocks.
    OutputStore store(out, test::full_disk_part_files(kWriteBufferSize + 100), kBestCopy);
    const std::string body = test::random_bytes(3 * kWriteBufferSize, 3);
    ASSERT_EQ(store.begin_file(as_bytes("big.bin"), body.size(), events).outcome,
              BeginOutcome::kWriting);
    store.write_body(as_bytes(body));
    // The position counts the bytes received, not those written. The record therefore still ends
    // where it should, and finish_if_complete returns true below although data was lost.
    EXPECT_EQ(store.position(), body.size());
    const std::string expected = output_error("write output file", "big.bin", ENOSPC);
    // The wording, once to the letter; the other tests build it with the store's function.
    EXPECT_EQ(expected,
              "Could not write output file for \"big.bin\": No space left on device (os error "
              "28) \u2014 check free disk space and permissions");
    EXPECT_EQ(store.fatal_error()->message, expected);
    EXPECT_EQ(store.fatal_error()->code, ENOSPC);
    // The error names the file the user would look for, not the part file that was being written.
    EXPECT_EQ(store.fatal_error()->path, out / "big.bin");
    EXPECT_TRUE(store.finish_if_complete(events));
    EXPECT_EQ(std::get<event::FileCompleted>(events.back()).truncated, true);

    // Only the first error is kept, also once it was taken.
    EXPECT_EQ(store.take_fatal_error()->message, expected);
    // This body is too large for the disk as well, so writing fails again, but after the first
    // error was taken no second one is offered.
    put(store, "more.bin", body);
    EXPECT_FALSE(store.fatal_error());
}

TEST_F(OutputStoreTest, FlushErrorMakesTheFileTruncated) {
    OutputStore store(out, test::full_disk_part_files(10), kBestCopy);
    // The 20 bytes stay in the buffer until the record is finished, so the failure appears as a
    // flush error and not a write error. The size reported is the 10 bytes that reached the disk.
    put(store, "small.txt", "twenty bytes of body");
    EXPECT_EQ(store.fatal_error()->message, output_error("flush output file", "small.txt", ENOSPC));
    EXPECT_EQ(store.finished_files(), (std::vector<ExtractedFile>{{"small.txt", 10, true}}));
}

TEST_F(OutputStoreTest, CreationErrorsDropTheRecord) {
    {
        OutputStore store(
            out, [](const std::filesystem::path&, PartOpen) -> Result<std::unique_ptr<PartFile>> {
                return os_error(EACCES, "open");
            });
        EXPECT_EQ(store.begin_file(as_bytes("a.txt"), 5, events).outcome, BeginOutcome::kDropped);
        EXPECT_EQ(store.fatal_error()->message,
                  output_error("create output file", "a.txt", EACCES));
        EXPECT_EQ(store.fatal_error()->code, EACCES);
        // A dropped record leaves nothing open that a later write or finish could act on.
        EXPECT_FALSE(store.has_open_file());
    }
    {
        // A regular file stands where a parent folder is needed, so this record fails at creating
        // its directory, before a part file is opened.
        write_file(dir / "file", "not a folder");
        OutputStore store(dir / "file/out");
        EXPECT_EQ(store.begin_file(as_bytes("d/a.txt"), 5, events).outcome, BeginOutcome::kDropped);
        EXPECT_EQ(store.fatal_error()->message,
                  output_error("create output directory", "d/a.txt", ENOTDIR));
        EXPECT_EQ(store.fatal_error()->code, ENOTDIR);
        EXPECT_EQ(store.fatal_error()->path, dir / "file/out/d/a.txt");
    }
    // Neither failure is sent as an event; the caller learns of it from the outcome and from
    // fatal_error.
    EXPECT_TRUE(events.empty());
}

TEST_F(OutputStoreTest, RenameErrorIsRecorded) {
    OutputStore store = make_store();
    ASSERT_EQ(store.begin_file(as_bytes("a.txt"), 3, events).outcome, BeginOutcome::kWriting);
    store.write_body(as_bytes("abc"));
    // The store still has the part file open, so on a POSIX system its bytes can be written after
    // the name is gone. Only the rename fails, which is why the error says "finalize" and not
    // "flush".
    std::filesystem::remove(out / "a.txt.halvex-part");
    store.finalize_file(events);
    EXPECT_EQ(store.fatal_error()->message, output_error("finalize output file", "a.txt", ENOENT));
    EXPECT_EQ(store.fatal_error()->code, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(out / "a.txt"));
}

}  // namespace
}  // namespace halvex
