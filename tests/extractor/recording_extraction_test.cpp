// SPDX-License-Identifier: GPL-3.0-or-later
// Whole sessions over recordings made by the stream packer: the files that come out of the
// output folder, and the output errors that end a run.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>

#include "broadcast/broadcast_record.h"
#include "broadcast/name_encoding.h"
#include "broadcast/ts_packer.h"
#include "extractor/extraction_session.h"
#include "extractor/record_parser.h"
#include "extractor/store_fakes.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::event_types;
using test::events_of;
using test::finished_of;
using test::output_error;
using test::pack_stream;
using test::random_bytes;
using test::read_file;
using test::run_session;
using test::TempDir;
using test::tree_of;
using test::write_file;

using test::kMagic;
using test::le64;

// The best-copy rule, for the tests that check its files: a copy cut short keeps what it
// received and the better of two copies is kept.
constexpr ExtractionOptions kBestCopy{.repair = false};

std::string encoded(std::string_view name, NameEncoding encoding) {
    Result<std::string> field = encode_name(name, encoding);
    EXPECT_TRUE(field.ok()) << name;
    return field.ok() ? *field : std::string(name);
}

// A service payload with every kind of record, and the files it must give.
struct Broadcast {
    std::string payload;
    std::vector<ExtractedFile> files;
    std::map<std::string, std::string> contents;

    void add(std::string_view name, NameEncoding encoding, const std::string& body,
             bool double_magic = false) {
        payload += record_bytes(encoded(name, encoding), body, double_magic);
        expect(name, body, body.size());
    }
    void expect(std::string_view name, const std::string& content, std::uint64_t declared) {
        files.push_back({std::string(name), content.size(), content.size() < declared});
        contents[std::string(name)] = content;
    }
};

Broadcast varied_broadcast() {
    Broadcast b;
    b.payload = random_bytes(1000, 99);  // what the recording caught before the first record
    b.add("docs/report 2024.pdf", NameEncoding::kUtf8, random_bytes(50000, 1));
    b.add("\xD9\x86\xD8\xA7\xD9\x85\xD9\x87.txt", NameEncoding::kUtf8Bom,
          random_bytes(3000, 2));  // نامه.txt
    b.add("\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84/\xD8\xB3\xD9\x86\xD8\xAF.docx", NameEncoding::kUtf16Le,
          random_bytes(20000, 3));  // فایل/سند.docx
    b.add("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", NameEncoding::kUtf16Be, "hello");  // سلام
    b.add("\xDA\xAF\xD8\xB2\xD8\xA7\xD8\xB1\xD8\xB4.zip", NameEncoding::kWindows1256,
          random_bytes(70000, 4));  // گزارش.zip
    b.add("empty.dat", NameEncoding::kUtf8, "");
    // Record magics inside a body: a full one before a header that is not plausible, the
    // start of one, and a 0xCA as the last byte.
    b.add("magic inside.bin", NameEncoding::kUtf8,
          random_bytes(1000, 5) + kMagic + std::string(18, 'x') + "\xCA\xFE\xC0" +
              random_bytes(500, 6) + "\xCA");
    b.add("double.bin", NameEncoding::kUtf8, random_bytes(5000, 7), true);
    // A name field cut by the next record: no file for it.
    b.payload += kMagic + std::string(2, '\0') + le64(20) + le64(50) + "lost" + kMagic;
    b.payload += std::string(2, '\0') + le64(16) + le64(4) + "after-damage.txt" + "body";
    b.expect("after-damage.txt", "body", 4);
    // A body cut off by a new record.
    const std::string kept = random_bytes(3000, 8);
    b.payload += record_header("cut.bin", 10000) + kept;
    b.expect("cut.bin", kept, 10000);
    b.add("resumed.bin", NameEncoding::kUtf8, random_bytes(2000, 9));
    b.payload += random_bytes(500, 10);
    return b;
}

TEST(RecordingExtraction, RebuildsEveryFileFromEveryStreamForm) {
    const Broadcast b = varied_broadcast();
    for (std::size_t packet_size : {188u, 192u, 204u}) {
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE(std::to_string(packet_size) + (form == 1   ? " PES"
                                                        : form == 2 ? " AC-3"
                                                        : form == 3 ? " long PES, PCR"
                                                                    : ""));
            TempDir dir;
            PackOptions options;
            options.packet_size = packet_size;
            options.pes = form == 1;
            options.ac3 = form == 2;
            options.pes_size = form == 3 ? 3000 : 0;
            options.pcr_every = form == 3 ? 3 : 0;
            options.filler = 1;
            write_file(dir / "rec.ts", pack_stream(b.payload, options));

            const std::vector<ExtractionEvent> events =
                run_session({dir / "rec.ts"}, dir / "out", kBestCopy);
            const event::Finished& f = finished_of(events);
            EXPECT_EQ(f.files, b.files);
            EXPECT_EQ(tree_of(dir / "out"), b.contents);
            EXPECT_EQ(f.end_state, EndState::kClean);
            EXPECT_EQ(f.resync_count, 1u);
            EXPECT_EQ(f.false_positive_magics, 1u);
            EXPECT_EQ(f.damaged_names, 1u);
            EXPECT_EQ(f.rejected_headers, 0u);
            EXPECT_EQ(f.magics_found, 12u);
        }
    }
}

// A damaged carousel: what comes out whole is byte-exact, the rest is reported truncated,
// and the repeats complete or promote what earlier copies missed.
TEST(RecordingExtraction, DamagedCarouselGivesExactOrTruncatedFiles) {
    std::map<std::string, std::string> bodies;
    std::string carousel;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        bodies[name] = random_bytes(1000 + 700 * static_cast<std::size_t>(i), 100 + i);
        carousel += record_bytes(name, bodies[name], i % 3 == 0);
    }
    std::string payload;
    for (int repeat = 0; repeat < 4; ++repeat) payload += carousel;

    TempDir dir;
    PackOptions options;
    options.seed = 5;
    options.lose = 0.01;
    options.duplicate = 0.02;
    options.corrupt = 0.01;
    options.garbage = 777;
    DeliveredService sent;
    write_file(dir / "rec.ts", pack_stream(payload, options, &sent));
    const std::vector<ExtractionEvent> events =
        run_session({dir / "rec.ts"}, dir / "out", kBestCopy);
    const event::Finished& f = finished_of(events);

    ASSERT_EQ(f.files.size(), bodies.size());
    std::size_t whole = 0;
    for (const ExtractedFile& file : f.files) {
        SCOPED_TRACE(file.name);
        const std::string content = read_file(dir / "out" / file.name);
        EXPECT_EQ(content.size(), file.size);
        if (!file.truncated) {
            EXPECT_EQ(content, bodies.at(file.name));
            ++whole;
        }
    }
    EXPECT_GT(whole, bodies.size() / 2);
    // One intact packet of this seed lies between two corrupt ones: regaining sync after the
    // first, the reader takes a sync byte only with another one a packet later, so it skips
    // that packet too and the two gaps around it are one.
    EXPECT_EQ(f.matched_pid_packets, sent.packets - 1);
    EXPECT_EQ(f.cc_discontinuities, sent.gaps - 1);
    EXPECT_EQ(f.duplicate_packets_skipped, sent.duplicates);
    EXPECT_EQ(f.skipped_repeats, 24u);
    EXPECT_EQ(f.promotions, 5u);
    EXPECT_EQ(events_of<event::SkippedRepeat>(events).size(), f.skipped_repeats);
    EXPECT_EQ(events_of<event::Promoted>(events).size(), f.promotions);
    EXPECT_EQ(tree_of(dir / "out").size(), bodies.size());  // no part file left
}

TEST(RecordingExtraction, ARecordMaySpanTwoSources) {
    TempDir dir;
    const std::string body = random_bytes(30000, 1);
    const std::string stream = pack_stream(record_bytes("across.bin", body));
    const std::size_t cut = stream.size() / 2 + 101;
    write_file(dir / "1.ts", stream.substr(0, cut));
    write_file(dir / "2.ts", stream.substr(cut));
    const std::vector<ExtractionEvent> events =
        run_session({dir / "1.ts", dir / "2.ts"}, dir / "out");
    const event::Finished& f = finished_of(events);
    EXPECT_EQ(f.files, (std::vector<ExtractedFile>{{"across.bin", body.size(), false, {}, {}, 1}}));
    EXPECT_EQ(read_file(dir / "out/across.bin"), body);
}

// Names from a hostile broadcast, and names that collide with each other or with what is
// already in the output folder, are broadcast problems: the run goes on and writes nothing
// outside the output folder.
TEST(RecordingExtraction, HostileAndConflictingNamesNeverStopTheRun) {
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_symlink(dir / "secret", dir / "out/link");
    std::filesystem::create_directories(dir / "secret");
    const std::string names[] = {
        "a",
        "a/b",
        "c/d",
        "c",
        "link/x",
        "../escape",
        "/etc/hostname",
        "..\\..\\escape2",
        "C:\\x.txt",
        std::string("\0\0\0", 3),
        "NUL",
        "lpt1.log",
        " . ",
        std::string(900, 'y') + ".txt",
        "\x7f\x01\x02",
    };
    std::string payload;
    for (const std::string& name : names) payload += record_bytes(name, "content of " + name);
    write_file(dir / "rec.ts", pack_stream(payload));

    const std::vector<ExtractionEvent> events = run_session({dir / "rec.ts"}, dir / "out");
    const event::Finished& f = finished_of(events);
    ASSERT_EQ(f.files.size(), std::size(names));
    for (std::size_t i = 0; i < f.files.size(); ++i) {
        EXPECT_EQ(read_file(dir / "out" / f.files[i].name), "content of " + names[i]);
        EXPECT_FALSE(f.files[i].truncated);
    }
    EXPECT_EQ(f.files[1].name, "a (2)/b");
    EXPECT_EQ(f.files[3].name, "c (2)");
    EXPECT_EQ(f.files[4].name, "link (2)/x");
    EXPECT_EQ(f.files[9].name, "___");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "secret"));
    const auto everything = tree_of(dir.path());
    for (const auto& [path, content] : everything) {
        EXPECT_TRUE(path.starts_with("out/") || path == "rec.ts") << path;
    }
}

TEST(RecordingExtraction, CancellingFinalisesTheOpenFile) {
    TempDir dir;
    const std::string big = random_bytes(2'000'000, 3);
    write_file(dir / "rec.ts",
               pack_stream(record_bytes("first.txt", "done") + record_bytes("big.bin", big) +
                           record_bytes("never.txt", "x")));
    CancelSignal cancel;
    std::vector<ExtractionEvent> events;
    run_extraction({dir / "rec.ts"}, dir / "out", cancel,
                   forward_events_to([&](const ExtractionEvent& e) {
                       events.push_back(e);
                       if (const auto* started = std::get_if<event::FileStarted>(&e);
                           started && started->name == "big.bin") {
                           cancel.request();
                       }
                   }),
                   kBestCopy);
    const event::Finished& f = finished_of(events);
    EXPECT_EQ(f.end_state, EndState::kCancelled);
    ASSERT_EQ(f.files.size(), 2u);
    EXPECT_EQ(f.files[0], (ExtractedFile{"first.txt", 4, false}));
    EXPECT_EQ(f.files[1].name, "big.bin");
    EXPECT_TRUE(f.files[1].truncated);
    EXPECT_LT(f.files[1].size, big.size());
    const auto out = tree_of(dir / "out");
    EXPECT_EQ(out.size(), 2u);  // first.txt and big.bin, no part file
    EXPECT_EQ(out.at("big.bin"), big.substr(0, f.files[1].size));
}

// A tmpfs mounted for one test; unmounted at the end.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::filesystem::path& at, const char* options) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
        error_ = errno;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(RecordingExtraction, FullDiskEndsTheRunAndKeepsEarlierFiles) {
    TempDir dir;
    const std::string small = random_bytes(20000, 1);
    const std::string big = random_bytes(6'000'000, 2);
    const std::string payload = record_bytes("small.txt", small) + record_bytes("big.bin", big) +
                                record_bytes("after.txt", "x");
    const std::string expected_error = output_error("write output file", "big.bin", ENOSPC);

    SmallFileSystem disk(dir / "disk", "size=1m");
    if (disk.mounted()) {
        write_file(dir / "rec.ts", pack_stream(payload));
        const std::vector<ExtractionEvent> events = run_session({dir / "rec.ts"}, dir / "disk");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(event_types(events).back(), "failed");
        const auto& failed = std::get<event::Failed>(events.back());
        EXPECT_EQ(failed.message, expected_error);
        // Beside the text, what a front end words in its own language: why, and where.
        EXPECT_EQ(failed.code, "ENOSPC");
        EXPECT_EQ(failed.path, (dir / "disk/big.bin").string());
        EXPECT_EQ(read_file(dir / "disk/small.txt"), small);
        // Its part file holds nothing a later run could use: it does not stay on the full
        // drive. The event says how large the file is.
        EXPECT_FALSE(std::filesystem::exists(dir / "disk/big.bin.halvex-part"));
        EXPECT_EQ(failed.needed_bytes, big.size());
        EXPECT_FALSE(std::filesystem::exists(dir / "disk/after.txt"));
        return;
    }
    // Without the right to mount: the same run of the parser over a disk of 1 MiB put in at
    // the store's file seam, checked after every payload as the session does.
    std::filesystem::create_directories(dir / "out");
    RecordParser parser(dir / "out", test::full_disk_part_files(1 << 20));
    EventList events;
    std::optional<Error> error;
    for (std::size_t at = 0; at < payload.size() && !error; at += 184) {
        parser.feed(test::as_bytes(std::string_view(payload).substr(at, 184)), events);
        error = parser.take_fatal_error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, expected_error);
    EXPECT_EQ(error->code, ENOSPC);
    EXPECT_EQ(read_file(dir / "out/small.txt"), small);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/after.txt"));
}

// Real I/O failures are not name conflicts: they end the run with the output error text.
TEST(RecordingExtraction, ReadOnlyOutputFolderEndsTheRun) {
    TempDir dir;
    SmallFileSystem disk(dir / "disk", "size=1m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a file system here: " << os_error_text(disk.error());
    ASSERT_EQ(::mount("tmpfs", (dir / "disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
              0);
    write_file(dir / "rec.ts",
               pack_stream(record_bytes("a.txt", "abc") + record_bytes("sub/b.txt", "def")));
    const std::vector<ExtractionEvent> events = run_session({dir / "rec.ts"}, dir / "disk");
    ASSERT_FALSE(events.empty());
    const auto& failed = std::get<event::Failed>(events.back());
    EXPECT_EQ(failed.message, output_error("create output file", "a.txt", EROFS));
    EXPECT_EQ(failed.code, "EROFS");
    EXPECT_EQ(failed.path, (dir / "disk/a.txt").string());
}

}  // namespace
}  // namespace halvex
