// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_session.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "broadcast/broadcast_record.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::event_types;
using test::events_of;
using test::finished_of;
using test::pack_stream;
using test::TempDir;
using test::write_file;

// Runs a session of `sources` into `out`, in a child process with a mount namespace of its
// own where `out` is a tmpfs of `size` bytes; returns what `report` made of its events, or
// nullopt when the child could not set that up (no privileges).
std::optional<std::string> run_on_small_drive(
    const std::vector<std::filesystem::path>& sources, const std::filesystem::path& out,
    const char* size, ExtractionOptions options,
    const std::function<std::string(const std::vector<ExtractionEvent>&)>& report) {
    const std::filesystem::path result = out.parent_path() / "result.txt";
    std::filesystem::create_directories(out);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string mount_options = std::string("size=") + size;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", out.c_str(), "tmpfs", 0, mount_options.c_str()) != 0) {
            ::_exit(255);
        }
        write_file(result, report(test::run_session(sources, out, options)));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return test::read_file(result);
}

TEST(ExtractionSession, CountsPacketsAcrossSourcesOfEverySize) {
    for (std::size_t size : {188u, 192u, 204u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        PackOptions options;
        options.packet_size = size;
        options.filler = 2;
        options.seed = 9;
        options.duplicate = 0.05;
        DeliveredService sent;
        const std::string stream = pack_stream(test::random_bytes(100000, 3), options, &sent);
        ASSERT_GT(sent.duplicates, 0u);
        const std::size_t cut = stream.size() / 2 + 31;  // inside a packet
        write_file(dir / "a.ts", stream.substr(0, cut));
        write_file(dir / "b.ts", stream.substr(cut));

        const auto events = test::run_session({dir / "a.ts", dir / "b.ts"}, dir / "out");
        EXPECT_EQ(event_types(events), (std::vector<std::string>{"started", "sourceOpened",
                                                                 "sourceOpened", "finished"}));
        const auto& started = std::get<event::Started>(events[0]);
        EXPECT_EQ(started.total_bytes, stream.size());
        EXPECT_EQ(started.source_count, 2u);
        EXPECT_EQ(started.pid, 0x1982);
        const auto& f = finished_of(events);
        EXPECT_EQ(f.total_bytes_read, stream.size());
        EXPECT_EQ(f.total_packets, stream.size() / size);
        EXPECT_EQ(f.matched_pid_packets, sent.packets);
        EXPECT_EQ(f.duplicate_packets_skipped, sent.duplicates);
        EXPECT_EQ(f.cc_discontinuities, 0u);
        EXPECT_EQ(f.end_state, EndState::kClean);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
    }
}

TEST(ExtractionSession, LostPacketsAreContinuityErrors) {
    TempDir dir;
    PackOptions options;
    options.lose = 0.02;
    options.seed = 4;
    DeliveredService sent;
    write_file(dir / "rec.ts", pack_stream(test::random_bytes(200000, 5), options, &sent));
    ASSERT_GT(sent.gaps, 0u);
    const auto events = test::run_session({dir / "rec.ts"}, dir / "out");
    const auto& f = finished_of(events);
    EXPECT_EQ(f.cc_discontinuities, sent.gaps);
    EXPECT_EQ(f.matched_pid_packets, sent.packets);
    EXPECT_EQ(f.duplicate_packets_skipped, 0u);
}

TEST(ExtractionSession, ReadErrorsEndTheRunWithFailed) {
    TempDir dir;
    write_file(dir / "good.ts", pack_stream(test::random_bytes(5000, 6)));
    for (int missing_at = 0; missing_at < 3; ++missing_at) {
        SCOPED_TRACE(missing_at);
        std::vector<std::filesystem::path> sources = {dir / "good.ts", dir / "good.ts",
                                                      dir / "good.ts"};
        sources[missing_at] = dir / "missing.ts";
        const auto events = test::run_session(sources, dir / "out");
        const auto opened = events_of<event::SourceOpened>(events);
        ASSERT_EQ(opened.size(), static_cast<std::size_t>(missing_at + 1));
        EXPECT_EQ(opened.back().size, 0u);
        EXPECT_EQ(event_types(events).back(), "failed");
        const auto& failed = std::get<event::Failed>(events.back());
        EXPECT_EQ(failed.message, "No such file or directory (os error 2)");
        EXPECT_EQ(failed.code, "ENOENT");
        EXPECT_EQ(failed.path, (dir / "missing.ts").string());
        EXPECT_TRUE(events_of<event::Finished>(events).empty());
    }
}

TEST(ExtractionSession, InputWithoutServicePacketsFinishesClean) {
    TempDir dir;
    write_file(dir / "empty.ts", "");
    write_file(dir / "garbage.ts", test::random_bytes(70000, 8));
    PackOptions other;
    other.pid = 0x0300;
    write_file(dir / "other.ts", pack_stream(test::random_bytes(10000, 9), other));
    for (const char* name : {"empty.ts", "garbage.ts", "other.ts"}) {
        SCOPED_TRACE(name);
        const auto events = test::run_session({dir / name}, dir / "out");
        EXPECT_EQ(event_types(events),
                  (std::vector<std::string>{"started", "sourceOpened", "finished"}));
        const auto& f = finished_of(events);
        EXPECT_EQ(f.matched_pid_packets, 0u);
        EXPECT_EQ(f.total_bytes_read, std::filesystem::file_size(dir / name));
        EXPECT_TRUE(f.files.empty());
        EXPECT_EQ(f.end_state, EndState::kClean);
    }
}

// A source holding less than its size says, as one that shrank while it was read: the
// run finishes normally and counts the bytes it really read. (A sysfs file states 4096
// bytes and holds a line.)
TEST(ExtractionSession, ASourceShorterThanItsSizeFinishesWithExactCounts) {
    const std::filesystem::path shrunk = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    if (std::filesystem::file_size(shrunk, ec) != 4096) GTEST_SKIP() << "no sysfs file to read";
    const std::string content = test::read_file(shrunk);
    ASSERT_LT(content.size(), 4096u);
    TempDir dir;
    const auto events = test::run_session({shrunk}, dir / "out");
    EXPECT_EQ(std::get<event::Started>(events[0]).total_bytes, 4096u);
    const auto& f = finished_of(events);
    EXPECT_EQ(f.total_bytes_read, content.size());
    EXPECT_EQ(f.end_state, EndState::kClean);
}

TEST(ExtractionSession, WorkerWithoutSourcesFails) {
    TempDir dir;
    const auto events = test::run_session({}, dir / "out");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::Failed>(events[0]).message, "No source files provided");
    EXPECT_EQ(std::get<event::Failed>(events[0]).code, "NO_SOURCES");
}

// The finished event says once what the run amounts to, for every front end: whole files,
// incomplete ones, a transport stream without broadcast files, or sources that are no
// transport stream at all (named, in source order).
TEST(ExtractionSession, TheFinishedEventSaysWhatTheRunAmountsTo) {
    TempDir dir;
    const std::string record = record_bytes("a.bin", test::random_bytes(3000, 12));
    write_file(dir / "rec.ts", pack_stream(record + record_bytes("b.txt", "bee")));
    // The stream ends inside the body of b.bin.
    write_file(
        dir / "cut.ts",
        pack_stream(record + record_bytes("b.bin", std::string(9000, 'b'))).substr(0, 188 * 25));
    write_file(dir / "noise.ts", pack_stream(test::random_bytes(20000, 13)));
    write_file(dir / "empty.ts", "");
    write_file(dir / "notes.ts", std::string(50000, 'n'));
    write_file(dir / "random.ts", test::random_bytes(300000, 14));

    struct Case {
        std::vector<std::string> sources;
        RunOutcome outcome;
        std::vector<std::string> not_recordings;
        std::vector<std::string> empty = {};
    };
    const Case cases[] = {
        {{"rec.ts"}, RunOutcome::kComplete, {}},
        {{"cut.ts"}, RunOutcome::kIncomplete, {}},
        {{"noise.ts"}, RunOutcome::kNoFiles, {}},
        {{"notes.ts"}, RunOutcome::kNotRecording, {"notes.ts"}},
        // An empty file is told apart from one that holds no stream.
        {{"empty.ts"}, RunOutcome::kEmpty, {}, {"empty.ts"}},
        {{"empty.ts", "rec.ts"}, RunOutcome::kEmpty, {}, {"empty.ts"}},
        {{"random.ts"}, RunOutcome::kNotRecording, {"random.ts"}},
        // The files of the real recording are kept, but the run is not called complete.
        {{"empty.ts", "rec.ts", "notes.ts"}, RunOutcome::kNotRecording, {"notes.ts"}, {"empty.ts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sources));
        std::vector<std::filesystem::path> sources;
        std::vector<std::string> expected;
        std::vector<std::string> expected_empty;
        for (const std::string& name : c.sources) sources.push_back(dir / name);
        for (const std::string& name : c.not_recordings) expected.push_back((dir / name).string());
        for (const std::string& name : c.empty) expected_empty.push_back((dir / name).string());
        std::filesystem::remove_all(dir / "out");
        const auto events = test::run_session(sources, dir / "out");
        const auto& f = finished_of(events);
        EXPECT_EQ(f.outcome, c.outcome);
        EXPECT_EQ(f.not_recordings, expected);
        EXPECT_EQ(f.empty_sources, expected_empty);
    }
    EXPECT_EQ(finished_of(test::run_session({dir / "rec.ts"}, dir / "out")).files.size(), 2u);
}

// A run that fills the drive leaves no part file on it (it holds nothing a later run could
// use), and says how large the file it could not write is, in both modes.
TEST(ExtractionSession, ARunOutOfSpaceRemovesItsPartFileAndSaysWhatItNeeded) {
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "plain");
        TempDir dir;
        write_file(dir / "rec.ts",
                   pack_stream(record_bytes("small.bin", std::string(1000, 's')) +
                               record_bytes("big.bin", test::random_bytes(300000, 4))));
        const auto report = [&](const std::vector<ExtractionEvent>& events) {
            const auto* failed = std::get_if<event::Failed>(&events.back());
            if (failed == nullptr) return std::string("no failure");
            std::string parts;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out")) {
                if (entry.path().extension() == ".halvex-part")
                    parts += " " + entry.path().filename().string();
            }
            return failed->code + " " + std::to_string(failed->needed_bytes) + " " + failed->path +
                   " | parts:" + parts + " | " + test::read_file(dir / "out" / "small.bin");
        };
        const std::optional<std::string> got = run_on_small_drive(
            {dir / "rec.ts"}, dir / "out", "64k", ExtractionOptions{.repair = repair}, report);
        if (!got) GTEST_SKIP() << "no mount namespace for this user";
        // No part file stays on the full drive; the file written before is whole.
        EXPECT_EQ(*got, "ENOSPC 300000 " + (dir / "out" / "big.bin").string() + " | parts: | " +
                            std::string(1000, 's'));
    }
}

// Files an earlier run left incomplete look whole from outside; a later run that did not
// see them lists them apart, and one that saw them lists them among its own.
TEST(ExtractionSession, FilesAnEarlierRunLeftIncompleteAreListed) {
    TempDir dir;
    write_file(
        dir / "cut.ts",
        pack_stream(record_bytes("docs/b.bin", test::random_bytes(9000, 5))).substr(0, 188 * 25));
    write_file(dir / "other.ts", pack_stream(record_bytes("a.bin", test::random_bytes(3000, 6))));

    const auto first_events = test::run_session({dir / "cut.ts"}, dir / "out");
    const auto& first = finished_of(first_events);
    ASSERT_EQ(first.files.size(), 1u);
    ASSERT_TRUE(first.files[0].truncated);
    EXPECT_TRUE(first.earlier_incomplete.empty());

    const auto later_events = test::run_session({dir / "other.ts"}, dir / "out");
    const auto& later = finished_of(later_events);
    ASSERT_EQ(later.files.size(), 1u);
    ASSERT_EQ(later.earlier_incomplete.size(), 1u);
    const ExtractedFile& left = later.earlier_incomplete[0];
    EXPECT_EQ(left.name, "docs/b.bin");
    EXPECT_EQ(left.size, 9000u);
    EXPECT_TRUE(left.truncated);
    EXPECT_EQ(left.missing, first.files[0].missing);
    // A run picks no fault with them: its own files decide what it amounts to.
    EXPECT_EQ(later.outcome, RunOutcome::kComplete);

    // Seen again, the file is this run's own.
    const auto again_events = test::run_session({dir / "cut.ts"}, dir / "out");
    EXPECT_EQ(finished_of(again_events).files.size(), 1u);
    EXPECT_TRUE(finished_of(again_events).earlier_incomplete.empty());
    // A file no longer incomplete (its state gone) is not listed.
    std::filesystem::remove(dir / "out" / "docs" / "b.bin.halvex-repair");
    EXPECT_TRUE(
        finished_of(test::run_session({dir / "other.ts"}, dir / "out")).earlier_incomplete.empty());
}

TEST(ExtractionSession, CancelBeforeTheFirstPacketEndsCancelled) {
    TempDir dir;
    write_file(dir / "rec.ts", pack_stream(test::random_bytes(5000, 11)));
    CancelSignal cancel;
    cancel.request();
    std::vector<ExtractionEvent> events;
    run_extraction({dir / "rec.ts"}, dir / "out", cancel,
                   forward_events_to([&](const ExtractionEvent& e) { events.push_back(e); }));
    EXPECT_EQ(event_types(events), (std::vector<std::string>{"started", "finished"}));
    const auto& f = finished_of(events);
    EXPECT_EQ(f.end_state, EndState::kCancelled);
    EXPECT_EQ(f.outcome, RunOutcome::kCancelled);
    EXPECT_EQ(f.total_packets, 0u);
    EXPECT_TRUE(f.files.empty());
}

}  // namespace
}  // namespace halvex
