// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/diagnostics_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/utf8.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::ScopedEnv;
using test::TempDir;

// Feeds event sequences to a diagnostics recorder and checks the three things that come out: the
// JSON-lines log, the report with its copy in the log folder, and the deliveries to the front end.
// The fixture points LOCALAPPDATA at one temporary folder and the output at another, so a test can
// read back what a session wrote. Both output callbacks end in one list, `seen`, which keeps the
// order across the two channels. The session id is built from the start time, which is why the
// file names spelled out in the tests repeat the digits of this constant.
constexpr std::uint64_t kStart = 1700000000000;

// A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb". A test that
// cares about the last newline has to look at the text itself.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lists one level only, folders included. The set makes comparisons independent of the order in
// which the file system lists entries.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Counters not passed here keep the defaults of `event::Finished`; tests that need others set them
// on the returned value.
event::Finished finished_with(std::vector<ExtractedFile> files,
                              EndState end_state = EndState::kClean) {
    event::Finished f;
    f.files = std::move(files);
    f.end_state = end_state;
    return f;
}

// A recorder whose log folder lives in a temporary LOCALAPPDATA, writing into a temporary
// output folder; what the front end receives is kept in `seen`.
class RecorderTest : public ::testing::Test {
  protected:
    // One delivery from either callback. A shared type and list let a test see where the report
    // announcement falls among the events.
    struct Seen {
        std::string channel;  // "diagnostic-report-ready" or "extraction-event"
        std::string json;
    };

    // `home` must be declared before `local`, whose initializer reads its path. Members are
    // destroyed in reverse, so the variable's guard goes before the folder it names.
    TempDir home;
    TempDir out;
    ScopedEnv local{"LOCALAPPDATA", home.path().string()};
    std::vector<Seen> seen;
    // Runs at each delivery, before it is recorded in `seen`.
    std::function<void(const Seen&)> on_delivery;

    // Always below `home`, even while a test points LOCALAPPDATA elsewhere, so such a test has to
    // spell out the folder it expects.
    fs::path log_dir() const { return home / "HalvexExtractor/logs"; }
    fs::path report_path() const { return out / "halvex-extraction-report.json"; }

    // The callbacks capture `this`, so a recorder must not outlive the fixture. The event's JSON
    // arrives as a view and is copied into a string, since `seen` is read long after the call. The
    // event object is ignored: what counts is the text the recorder passes on.
    RecorderOutputs outputs() {
        return {[this](const DiagnosticReportReady& r) {
                    deliver({"diagnostic-report-ready", to_json(r)});
                },
                [this](const ExtractionEvent&, std::string_view json) {
                    deliver({"extraction-event", std::string(json)});
                }};
    }

    // With the default `ms` the id is "session-1700000000000", which is also the stem of the log
    // and of the report copy. A test with several sessions must pass different times, or their
    // file names collide. "2.0.0" comes back as `app_version` in the report.
    std::unique_ptr<DiagnosticsRecorder> start(std::uint64_t ms = kStart) {
        return make_diagnostics_recorder({ms, "session-" + std::to_string(ms), out.path()},
                                         outputs(), "2.0.0");
    }

    // The recorder is destroyed on return, so callers look at the files after the session's
    // recorder is gone. Tests that must act between two events use `start()` instead.
    void run(const std::vector<ExtractionEvent>& events, std::uint64_t ms = kStart) {
        auto recorder = start(ms);
        for (const ExtractionEvent& e : events) recorder->emit_event(e);
    }

    // Throws if the text is not valid JSON, which fails the test. `ordered_json` keeps the members
    // in file order, so comparisons also cover their order.
    ordered_json report() const { return ordered_json::parse(test::read_file(report_path())); }

    std::vector<std::string> channels() const {
        std::vector<std::string> out_channels;
        for (const Seen& s : seen) out_channels.push_back(s.channel);
        return out_channels;
    }

  private:
    // The hook runs first, so inside it `seen` holds the earlier deliveries but not the current
    // one. The move has to come last because the hook still reads `s`.
    void deliver(Seen s) {
        if (on_delivery) on_delivery(s);
        seen.push_back(std::move(s));
    }
};

// The order of writing and sending cannot be told from the files once the session is over, so the
// checks run inside the delivery hook, at the moment the front end would see each message.
TEST_F(RecorderTest, LogsEachEventBeforeTheFrontEndSeesItAndAnnouncesTheReportFirst) {
    const std::vector<ExtractionEvent> events = {
        event::Started{3760, 1, 0x1982},
        event::SourceOpened{"/rec/a.ts", 0, 1, 3760},
        event::FileStarted{"a.txt", 5},
        event::Progress{1880, 3760, 1.5, 50},
        event::FileCompleted{"a.txt", 5, 5, false},
        finished_with({{"a.txt", 5, false}}),
    };
    const fs::path log_path = log_dir() / "session-1700000000000.jsonl";
    on_delivery = [&](const Seen& s) {
        const std::vector<std::string> lines = lines_of(test::read_file(log_path));
        if (s.channel == "extraction-event") {
            // Counts events already delivered, without the current one. At the third event two
            // were sent before, so the log must hold exactly three lines, the last being the one
            // now delivered.
            const auto sent_before = std::count_if(
                seen.begin(), seen.end(),
                [](const Seen& earlier) { return earlier.channel == "extraction-event"; });
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent_before) + 1);
            EXPECT_EQ(lines.back(), s.json) << "the line is in the log before it is sent";
        } else {
            // At this point five events have been delivered, yet the log must already hold all six
            // lines, `finished` included.
            EXPECT_EQ(lines.size(), events.size()) << "finished is logged before the report";
            EXPECT_EQ(s.json, R"({"sessionId":"session-1700000000000","reportPath":")" +
                                  report_path().string() + R"(","logDir":")" + log_dir().string() +
                                  "\"}");
            // Both copies exist, with the same bytes, when the report is announced.
            const std::string copy =
                test::read_file(log_dir() / "session-1700000000000.report.json");
            // Without this check two empty files would pass the comparison below.
            EXPECT_FALSE(copy.empty());
            EXPECT_EQ(test::read_file(report_path()), copy);
        }
    };
    auto recorder = start();
    EXPECT_EQ(recorder->log_path(), log_path);
    EXPECT_FALSE(fs::exists(log_path)) << "nothing is opened before the first event";
    for (const ExtractionEvent& e : events) recorder->emit_event(e);

    // Six events make seven deliveries: the report announcement comes after the fifth event and
    // just before `finished`.
    EXPECT_EQ(channels(),
              (std::vector<std::string>{"extraction-event", "extraction-event", "extraction-event",
                                        "extraction-event", "extraction-event",
                                        "diagnostic-report-ready", "extraction-event"}));
    EXPECT_EQ(seen.back().json, to_json(events.back()));
}

TEST_F(RecorderTest, EveryLineIsOneCompleteEventObject) {
    // Mixes characters that JSON has to escape (quote, backslash, newline, tab, 0x01) with bytes
    // that are not valid UTF-8 (0xFF and the pair 0xC0 0xAF). An unescaped newline would split one
    // event over two lines and break the line count checked below.
    const std::string odd = "q\"b\\s\n\t\x01\x7f\xFF\xC0\xAF.txt";
    std::vector<ExtractionEvent> events = {
        event::Started{0, 2, 258},
        event::SourceOpened{"/rec/\xE9t\xE9.ts", 0, 2, 0},
        event::FileStarted{odd, 3},
        event::DamagedName{400, "na\xEF\xBF\xBDme"},
        event::HeaderRejected{70000, 1, "name_len out of range (70000)"},
    };
    // With the five events above and `finished` this gives 56 events, and so 56 lines.
    for (int i = 0; i < 50; ++i) events.push_back(event::Progress{std::uint64_t(i), 0, 0.1 * i, 0});
    events.push_back(finished_with({{odd, 3, false}}));
    run(events);

    const std::string text = test::read_file(log_dir() / "session-1700000000000.jsonl");
    ASSERT_FALSE(text.empty());
    // `lines_of` would hide a missing final newline, so it is checked on the raw text.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(is_valid_utf8(text));
    const std::vector<std::string> lines = lines_of(text);
    // Must stop the test on a mismatch, because the loop below indexes `events` by line number.
    ASSERT_EQ(lines.size(), events.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], to_json(events[i]));
        const ordered_json parsed = ordered_json::parse(lines[i]);
        EXPECT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed["type"], std::string(event_type(events[i])));
    }
    EXPECT_EQ(ordered_json::parse(lines[2])["name"], utf8_lossy(odd));
    // The report holds the same names, repaired the same way.
    const ordered_json r = report();
    EXPECT_EQ(r["files"][0]["name"], utf8_lossy(odd));
    EXPECT_EQ(r["sources"][0]["path"], utf8_lossy("/rec/\xE9t\xE9.ts"));
}

TEST_F(RecorderTest, ReportOfASessionWithEveryKindOfEvent) {
    // The files are given as b, a, B, c, while the report lists B, a, b, c: byte order, in which
    // capitals come before small letters. b.txt completes twice in the events below but appears
    // once in the report.
    event::Finished finished = finished_with(
        {{"b.txt", 100, false}, {"a.txt", 120, true}, {"B.txt", 50, false}, {"c.bin", 400, true}},
        EndState::kMidHeader);
    // These values must appear unchanged under `totals`. The file and truncation counts are not
    // set here; they follow from the list above, with 4 files of which a.txt and c.bin are
    // truncated.
    finished.total_bytes_read = 5000;
    finished.elapsed_ms = 1234;
    finished.total_packets = 27;
    finished.matched_pid_packets = 25;
    finished.magics_found = 6;
    finished.rejected_headers = 1;
    finished.resync_count = 1;
    finished.false_positive_magics = 1;
    finished.skipped_repeats = 1;
    finished.cc_discontinuities = 2;
    finished.duplicate_packets_skipped = 3;
    finished.damaged_names = 1;
    finished.outcome = RunOutcome::kNotRecording;
    finished.not_recordings = {"/rec/b.ts"};
    run({
        event::Started{5000, 2, 6530},
        event::SourceOpened{"/rec/a.ts", 0, 2, 3000},
        event::FileStarted{"b.txt", 100},
        event::FileCompleted{"b.txt", 100, 100, false},
        event::FileStarted{"a.txt", 300},
        event::HeaderRejected{9999, 5, "name_len out of range (9999)"},
        event::Resynced{"a.txt", 120, 300},
        event::FileCompleted{"a.txt", 120, 300, true},
        event::FileStarted{"B.txt", 50},
        event::FalsePositiveMagic{"B.txt", 10},
        event::FileCompleted{"B.txt", 50, 50, false},
        event::SkippedRepeat{"b.txt", 100},
        event::FileCompleted{"b.txt", 100, 100, false},
        event::SourceOpened{"/rec/b.ts", 1, 2, 2000},
        event::DamagedName{4000, "x\xEF\xBF\xBD"},
        event::Progress{4000, 5000, 2.5, 80},
        event::FileStarted{"c.bin", 1000},  // cut off by the end of the input
        finished,
    });
    const ordered_json expected = ordered_json::parse(R"({
      "session_id": "session-1700000000000",
      "app_version": "2.0.0",
      "started_unix_ms": 1700000000000,
      "elapsed_ms": 1234,
      "output_dir": ")" + out.path().string() + R"js(",
      "pid": 6530,
      "sources": [
        {"path": "/rec/a.ts", "size": 3000, "index": 0},
        {"path": "/rec/b.ts", "size": 2000, "index": 1}
      ],
      "totals": {
        "total_bytes_read": 5000, "total_packets": 27, "matched_pid_packets": 25,
        "magics_found": 6, "rejected_headers": 1, "resync_count": 1, "false_positive_magics": 1,
        "skipped_repeats": 1, "promotions": 0, "cc_discontinuities": 2,
        "duplicate_packets_skipped": 3, "transport_errors": 0, "source_joins": 0,
        "damaged_names": 1, "end_state": "mid-header",
        "file_count": 4, "truncated_count": 2, "outcome": "notRecording",
        "not_recordings": ["/rec/b.ts"], "empty_sources": []
      },
      "files": [
        {"name": "B.txt", "declared_size": 50, "final_size": 50, "truncated": false, "missing_bytes": 0},
        {"name": "a.txt", "declared_size": 300, "final_size": 120, "truncated": true, "missing_bytes": 180},
        {"name": "b.txt", "declared_size": 100, "final_size": 100, "truncated": false, "missing_bytes": 0},
        {"name": "c.bin", "declared_size": 1000, "final_size": 400, "truncated": true, "missing_bytes": 600}
      ],
      "earlier_incomplete": [],
      "details": {
        "resyncs": [{"dropped_name": "a.txt", "kept_bytes": 120, "declared_bytes": 300, "missing_bytes": 180}],
        "false_positives": [{"in_file": "B.txt", "body_offset": 10}],
        "rejected_headers": [{"name_len": 9999, "payload_size": 5, "reason": "name_len out of range (9999)"}],
        "skipped_repeats": ["b.txt"],
        "promotions": [],
        "damaged_names": [{"declared_len": 4000, "salvaged": "x\uFFFD"}]
      }
    })js");
    // ordered_json compares objects member by member in order.
    EXPECT_EQ(report(), expected);
    // Comparing parsed values says nothing about layout, so the text itself is checked for no
    // final newline and an indent of two spaces per level.
    const std::string text = test::read_file(report_path());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"totals\": {\n    \"total_bytes_read\": 5000,"), std::string::npos);
}

// The first copy of x.bin stops at 60 of 100 bytes and the second is whole. The entry must show
// the second, 100 bytes with none missing, while the 60 survives only as `previous_size` in the
// promotion's details.
TEST_F(RecorderTest, APromotedFileIsListedOnceWithItsLastCopy) {
    event::Finished finished = finished_with({{"x.bin", 100, false}});
    finished.promotions = 1;
    run({
        event::FileStarted{"x.bin", 100},
        event::FileCompleted{"x.bin", 60, 100, true},
        event::FileStarted{"x.bin", 100},
        event::Promoted{"x.bin", 60, 100, false},
        event::FileCompleted{"x.bin", 100, 100, false},
        finished,
    });
    const ordered_json r = report();
    EXPECT_EQ(r["files"],
              ordered_json::parse(R"([{"name": "x.bin", "declared_size": 100, "final_size": 100,
                                                   "truncated": false, "missing_bytes": 0}])"));
    EXPECT_EQ(r["details"]["promotions"],
              ordered_json::parse(R"([{"name": "x.bin", "previous_size": 60,
                                                                   "new_size": 100, "new_truncated": false}])"));
    EXPECT_EQ(r["totals"]["promotions"], 1);
}

TEST_F(RecorderTest, AFileCutOffAtTheEndTakesItsStateFromFinished) {
    // x.bin: a first truncated copy, then a second one cut off by the end of the input and
    // promoted while the parser finished (that promotion is not dispatched). y.bin: only
    // started.
    event::Finished finished =
        finished_with({{"x.bin", 70, true}, {"y.bin", 200, true}}, EndState::kCancelled);
    finished.promotions = 1;
    run({
        event::FileStarted{"x.bin", 100},
        event::FileCompleted{"x.bin", 40, 100, true},
        event::FileStarted{"x.bin", 100},
        event::FileStarted{"y.bin", 500},
        finished,
    });
    const ordered_json r = report();
    // The declared size comes from `FileStarted` and the final size from `Finished`. For x.bin
    // that is 100 - 70 = 30 missing bytes, not the 60 that its earlier completion at 40 would
    // give; for y.bin, which never completed, 500 - 200 = 300.
    EXPECT_EQ(r["files"], ordered_json::parse(R"([
        {"name": "x.bin", "declared_size": 100, "final_size": 70, "truncated": true, "missing_bytes": 30},
        {"name": "y.bin", "declared_size": 500, "final_size": 200, "truncated": true, "missing_bytes": 300}])"));
    // Details are built from the events received and totals from `Finished`, so the two may
    // differ: no promotion is listed here although one is counted.
    EXPECT_EQ(r["details"]["promotions"], ordered_json::array());
    EXPECT_EQ(r["totals"]["promotions"], 1);
    EXPECT_EQ(r["totals"]["truncated_count"], 2);
}

// No source is opened either. The pid 0x1982 is written in decimal, as 6530, and an empty list
// stays on one line as `[]` instead of being left out.
TEST_F(RecorderTest, ASessionWithoutFiles) {
    run({event::Started{0, 1, 0x1982}, finished_with({})});
    const ordered_json r = report();
    EXPECT_EQ(r["files"], ordered_json::array());
    EXPECT_EQ(r["totals"]["file_count"], 0);
    EXPECT_EQ(r["pid"], 6530);
    EXPECT_NE(test::read_file(report_path()).find("\n  \"files\": [],\n"), std::string::npos);
}

TEST_F(RecorderTest, AFailedSessionWritesNoReportAndPrunesNothing) {
    fs::create_directories(log_dir());
    // One more than the thirty logs that pruning keeps, so a prune at the end of this session
    // would show.
    for (int n = 1; n <= 31; ++n)
        test::write_file(log_dir() / ("session-" + std::to_string(n) + ".jsonl"), "{}\n");
    run({event::Started{0, 1, 0x1982}, event::Failed{"No space left on device (os error 28)"}});
    EXPECT_EQ(channels(), (std::vector<std::string>{"extraction-event", "extraction-event"}));
    EXPECT_FALSE(fs::exists(report_path()));
    const std::set<std::string> names = names_in(log_dir());
    // The 31 prepared logs and this session's own, with no report copy among them.
    EXPECT_EQ(names.size(), 32u);
    EXPECT_TRUE(names.contains("session-1700000000000.jsonl"));
}

// Each session ends with `Finished` and so leaves a log and a report copy. The 31st run is the
// first to exceed the limit and must remove both files of the oldest session.
TEST_F(RecorderTest, ThirtyOneFinishedSessionsLeaveTheNewestThirty) {
    // An hour back leaves room for the minutes added below: session 30 is dated half an hour ago,
    // still older than a log written now. The running session is therefore the newest at each
    // prune.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 1; i <= 31; ++i) {
        const std::uint64_t ms = kStart + static_cast<std::uint64_t>(i);
        run({event::Started{0, 1, 0x1982}, finished_with({})}, ms);
        // File times are coarse: give each session its own minute, oldest first.
        if (i < 31)
            fs::last_write_time(log_dir() / ("session-" + std::to_string(ms) + ".jsonl"),
                                base + std::chrono::minutes(i));
    }
    const std::set<std::string> names = names_in(log_dir());
    // Thirty sessions with two files each.
    EXPECT_EQ(names.size(), 60u);
    EXPECT_FALSE(names.contains("session-1700000000001.jsonl"));
    EXPECT_FALSE(names.contains("session-1700000000001.report.json"));
    EXPECT_TRUE(names.contains("session-1700000000002.jsonl"));
    EXPECT_TRUE(names.contains("session-1700000000031.report.json"));
}

// The report in the output folder has a fixed name, so the second session replaces the first
// one's. The copies carry the session id in their names, which is how the report on "one" can
// still be read afterwards.
TEST_F(RecorderTest, TwoSessionsIntoOneFolderKeepBothCopiesInTheLogFolder) {
    run({event::Started{0, 1, 0x1982}, finished_with({{"one", 1, false}})}, kStart);
    run({event::Started{0, 1, 0x1982}, finished_with({{"two", 2, false}})}, kStart + 1000);
    EXPECT_EQ(report()["session_id"], "session-1700000001000");
    EXPECT_EQ(test::read_file(report_path()),
              test::read_file(log_dir() / "session-1700000001000.report.json"));
    EXPECT_EQ(ordered_json::parse(test::read_file(
                  log_dir() / "session-1700000000000.report.json"))["files"][0]["name"],
              "one");
}

// The events every failure test runs, and what the front end must receive for them.
const std::vector<ExtractionEvent> kSmallSession = {
    event::Started{10, 1, 0x1982},
    event::FileStarted{"a", 1},
    event::FileCompleted{"a", 1, 1, false},
    finished_with({{"a", 1, false}}),
};

// Four events give five deliveries. The failure tests share this check because trouble with the
// log or the report must not drop, add or reorder anything the front end receives.
void expect_whole_session_delivered(const std::vector<std::string>& channels) {
    EXPECT_EQ(channels,
              (std::vector<std::string>{"extraction-event", "extraction-event", "extraction-event",
                                        "diagnostic-report-ready", "extraction-event"}));
}

TEST_F(RecorderTest, AnUncreatableLogFolderIsIgnored) {
    // A regular file used as the parent folder: nothing can be created below it, even by root.
    test::write_file(home / "file", "");
    ScopedEnv blocked("LOCALAPPDATA", (home / "file").string());
    run(kSmallSession);
    expect_whole_session_delivered(channels());
    EXPECT_TRUE(fs::exists(report_path()));
    // Shows that the recorder did not fall back to another folder under `home`.
    EXPECT_EQ(names_in(home.path()), std::set<std::string>{"file"});
    // Delivery 3 is the report announcement. It still names the log folder that the environment
    // asks for, although that folder does not exist.
    EXPECT_EQ(seen[3].json, R"({"sessionId":"session-1700000000000","reportPath":")" +
                                report_path().string() + R"(","logDir":")" +
                                (home / "file/HalvexExtractor/logs").string() + "\"}");
}

TEST_F(RecorderTest, AReportThatCannotBeWrittenIsIgnored) {
    fs::create_directory(report_path());  // in the way of the report file
    run(kSmallSession);
    expect_whole_session_delivered(channels());
    EXPECT_NE(seen[3].json.find(report_path().string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(report_path()));
    // The blocked name is the sole entry, so the failed attempt left no partly written file beside
    // it.
    EXPECT_EQ(names_in(out.path()), std::set<std::string>{"halvex-extraction-report.json"});
    // The two copies are independent: the one in the log folder is written even when the other
    // fails.
    EXPECT_TRUE(fs::exists(log_dir() / "session-1700000000000.report.json"));
}

TEST_F(RecorderTest, AReadOnlyOutputFolderIsLeftUntouched) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    test::write_file(out / "kept.txt", "data");
    // Listing and reading still work, but no entry can be added or removed.
    fs::permissions(out.path(), fs::perms(0555));
    run(kSmallSession);
    // Write permission returns before the checks, so the folder can be emptied when the test ends,
    // whatever they find.
    fs::permissions(out.path(), fs::perms(0755));
    expect_whole_session_delivered(channels());
    EXPECT_EQ(names_in(out.path()), std::set<std::string>{"kept.txt"});
    EXPECT_TRUE(fs::exists(log_dir() / "session-1700000000000.report.json"));
}

TEST_F(RecorderTest, OpeningTheLogIsRetriedAtEachEvent) {
    const fs::path log_path = log_dir() / "session-1700000000000.jsonl";
    fs::create_directories(log_path);  // the log cannot be opened while this folder is there
    auto recorder = start();
    recorder->emit_event(event::Started{10, 1, 0x1982});
    recorder->emit_event(event::FileStarted{"a", 1});
    // `fs::remove` deletes a folder only when it is empty, and this one is, since the failed
    // openings put nothing in it. The next event can then open its log under this name.
    fs::remove(log_path);
    recorder->emit_event(event::FileCompleted{"a", 1, 1, false});
    recorder->emit_event(finished_with({{"a", 1, false}}));
    expect_whole_session_delivered(channels());
    // The first two events reached the front end but not the log, and they are not written later:
    // the log starts with the third event, the first one after the way was clear.
    EXPECT_EQ(lines_of(test::read_file(log_path)),
              (std::vector<std::string>{to_json(kSmallSession[2]), to_json(kSmallSession[3])}));
}

}  // namespace
}  // namespace halvex
