// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks how the report's file list is merged and sorted, how a report is written as JSON and read
// back, and how the last report is fetched from an output folder. The list tests feed hand-made
// recorder states and finished files to build_file_list and compare the whole result, order
// included. The JSON tests share two_file_report: one pins its exact text, another extends it and
// sends it through to_json, parse_report and to_json again. The folder tests work in a temporary
// directory and separate an absent report, which is a null success, from a report that can't be
// read, which is an error.
std::vector<std::string> names_of(const std::vector<FileSummary>& files) {
    std::vector<std::string> names;
    for (const FileSummary& f : files) names.push_back(f.name);
    return names;
}

// The order is by unsigned byte value: "B" (0x42) and "Z" (0x5A) come before "a" (0x61), a name
// comes before its own extensions, and 0xD8 comes last. A comparison of signed chars would make
// 0xD8 negative and put that name first.
TEST(BuildFileList, SortsByUtf8Bytes) {
    const std::vector<ExtractedFile> files = {
        {"b.txt", 1, false},        {"B.txt", 1, false},
        {"a.txt", 1, false},        {"a.txt.gz", 1, false},
        {"\xD8\xB3.txt", 1, false},  // Arabic letter: bytes above every ASCII name
        {"Z/a", 1, false},          {"a", 1, false},
    };
    // The first two arguments are empty, so these names come from the finished files alone.
    EXPECT_EQ(names_of(build_file_list({}, {}, files)),
              (std::vector<std::string>{"B.txt", "Z/a", "a", "a.txt", "a.txt.gz", "b.txt",
                                        "\xD8\xB3.txt"}));
}

// Merges two views of the same files. The recorder's entry supplies the declared size, and the
// finished list overrides the final size, the truncation flag and the missing ranges. A file known
// to just one of the two must still appear in the result.
TEST(BuildFileList, TheFinishedListGivesTheFinalState) {
    const std::unordered_map<std::string, FileSummary> known = {
        {"cut.bin", {"cut.bin", 1000, 0, true, 1000}},      // started, cut off by the end
        {"whole.bin", {"whole.bin", 50, 50, false, 0}},     // completed
        {"dropped.bin", {"dropped.bin", 70, 0, true, 70}},  // started, never finished
        {"big.bin", {"big.bin", 10, 0, true, 10}},
        {"holes.bin", {"holes.bin", 100, 100, true, 0}},
    };
    // The order in which the recorder met the files. The expected list is sorted by name instead,
    // so this order must not show in the result.
    const std::vector<std::string> order = {"cut.bin", "whole.bin", "dropped.bin", "big.bin",
                                            "holes.bin"};
    // "dropped.bin" is left out on purpose, so its recorded state has to survive unchanged.
    // "new.bin" has no recorded state, so its declared size is taken from its final size, 9.
    const std::vector<ExtractedFile> finished = {{"whole.bin", 50, false},
                                                 {"cut.bin", 400, true},
                                                 {"big.bin", 12, false},
                                                 {"new.bin", 9, true},
                                                 {"holes.bin", 100, true, {{10, 20}, {90, 100}}}};
    // Missing bytes are declared minus final size, or the sum of the ranges where there are
    // ranges: 1000 - 400 = 600 for "cut.bin", and (20 - 10) + (100 - 90) = 20 for "holes.bin".
    // Where the final size is larger, as with 12 against 10, the result is 0 and must not wrap
    // around.
    EXPECT_EQ(build_file_list(order, known, finished),
              (std::vector<FileSummary>{
                  {"big.bin", 10, 12, false, 0},  // more than declared: nothing missing
                  {"cut.bin", 1000, 400, true, 600},
                  {"dropped.bin", 70, 0, true, 70},
                  // written at its declared size, with holes
                  {"holes.bin", 100, 100, true, 20, {{10, 20}, {90, 100}}},
                  {"new.bin", 9, 9, true, 0},  // unknown to the recorder
                  {"whole.bin", 50, 50, false, 0},
              }));
}

// A report of two files, one with holes, and one skipped repeat.
Report two_file_report() {
    // Totals are set by hand and not worked out from the lists: file_count is 1 beside two files,
    // and the skipped repeat is in the details but not in its counter. The expected JSON repeats
    // these values, which shows that to_json writes what it is given. Counters not set here keep
    // their default of 0.
    Report r;
    r.session_id = "session-1700000000123";
    r.app_version = "2.0.0";
    r.started_unix_ms = 1700000000123;
    r.elapsed_ms = 42;
    r.output_dir = "/out";
    r.pid = 6530;
    r.sources = {{"/rec/a.ts", 1880, 0}};
    r.totals.total_bytes_read = 1880;
    r.totals.total_packets = 10;
    r.totals.end_state = "clean";
    r.totals.file_count = 1;
    r.totals.outcome = "notRecording";
    r.totals.not_recordings = {"/rec/notes.ts"};
    // The quotes in the first name make the writer escape. Only the second file has ranges, so the
    // expected text shows "missing_ranges" written for it and left out for the other.
    r.files = {{"a \"b\".txt", 5, 5, false, 0}, {"h.bin", 9, 9, true, 3, {{2, 5}}}};
    r.details.skipped_repeats = {"x"};
    return r;
}

TEST(ReportJson, PrettyWithMembersInOrder) {
    // Compared as text, so indentation, member order and the form of empty arrays are part of the
    // contract. Adding or moving a member of the report means changing this literal too.
    EXPECT_EQ(to_json(two_file_report()), R"({
  "session_id": "session-1700000000123",
  "app_version": "2.0.0",
  "started_unix_ms": 1700000000123,
  "elapsed_ms": 42,
  "output_dir": "/out",
  "pid": 6530,
  "sources": [
    {
      "path": "/rec/a.ts",
      "size": 1880,
      "index": 0
    }
  ],
  "totals": {
    "total_bytes_read": 1880,
    "total_packets": 10,
    "matched_pid_packets": 0,
    "magics_found": 0,
    "rejected_headers": 0,
    "resync_count": 0,
    "false_positive_magics": 0,
    "skipped_repeats": 0,
    "promotions": 0,
    "cc_discontinuities": 0,
    "duplicate_packets_skipped": 0,
    "transport_errors": 0,
    "source_joins": 0,
    "damaged_names": 0,
    "end_state": "clean",
    "file_count": 1,
    "truncated_count": 0,
    "outcome": "notRecording",
    "not_recordings": [
      "/rec/notes.ts"
    ],
    "empty_sources": []
  },
  "files": [
    {
      "name": "a \"b\".txt",
      "declared_size": 5,
      "final_size": 5,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "h.bin",
      "declared_size": 9,
      "final_size": 9,
      "truncated": true,
      "missing_bytes": 3,
      "missing_ranges": [
        [
          2,
          5
        ]
      ]
    }
  ],
  "earlier_incomplete": [],
  "details": {
    "resyncs": [],
    "false_positives": [],
    "rejected_headers": [],
    "skipped_repeats": [
      "x"
    ],
    "promotions": [],
    "damaged_names": []
  }
})");
}

TEST(ReportJson, ReadyPayloadIsCamelCase) {
    // Unlike the report, this payload is written compactly. The log directory is /l\x with one
    // backslash, which JSON doubles.
    EXPECT_EQ(
        to_json(DiagnosticReportReady{"session-5", "/out/halvex-extraction-report.json", "/l\\x"}),
        R"({"sessionId":"session-5","reportPath":"/out/halvex-extraction-report.json","logDir":"/l\\x"})");
}

// Every member the report writes is read back into the same place: writing what was read
// gives the same text.
TEST(ReportJson, ReadsBackWhatItWrote) {
    Report r = two_file_report();
    r.output_dir = "/out \xD8\xB3";
    r.pid = 0x0102;
    r.sources.push_back({"/rec/b.ts", 188, 1});
    r.totals.damaged_names = 1;
    r.totals.end_state = "cancelled";
    // The ranges now cover 3 + 1 = 4 bytes while missing_bytes stays 3. That is fine here, since
    // the test follows each value separately and not their agreement.
    r.files[1].missing_ranges.push_back({8, 9});
    r.details.resyncs = {{{"cut", 120, 300}, 180}};
    r.details.false_positives = {{"a", 17}};
    r.details.rejected_headers = {{3, 70000, "name too long"}};
    // The same text twice: a reader that merged duplicates would lose one.
    r.details.skipped_repeats.push_back("x");
    r.details.promotions = {{"h.bin", 3, 9, true}};
    r.details.damaged_names = {{12, "sal\tvaged"}};
    const std::string text = to_json(r);
    const std::optional<Report> read = parse_report(text);
    ASSERT_TRUE(read.has_value());
    // Comparing the texts covers every member that is written: one that parse_report failed to
    // read would come back as its default and differ from the value set above.
    EXPECT_EQ(to_json(*read), text);
}

// A report of another version, or a damaged one, is read as far as it goes: what is
// missing or of another type keeps its default, an end state this version does not know
// stays as written, and members it does not know are ignored.
TEST(ReportJson, ReadsWhatItCanOfAnyObject) {
    const std::optional<Report> read = parse_report(R"({
      "pid": -1, "elapsed_ms": 1.5, "session_id": 7, "app_version": "9.0", "future": [1],
      "totals": {"end_state": "mid-body", "total_packets": 7, "promotions": "2"},
      "files": [5, {"name": "a", "truncated": "yes", "missing_ranges": [[1, 3], [4], 2]}],
      "details": {"skipped_repeats": ["x", null], "resyncs": {}}
    })");
    ASSERT_TRUE(read.has_value());
    // -1 does not fit an unsigned pid, 1.5 is not an integer and 7 is not a string, so each of
    // these members stays at its default while its neighbours are still read.
    EXPECT_EQ(read->pid, 0u);
    EXPECT_EQ(read->elapsed_ms, 0u);
    EXPECT_EQ(read->session_id, "");
    EXPECT_EQ(read->app_version, "9.0");
    EXPECT_EQ(read->totals.end_state, "mid-body");
    EXPECT_EQ(read->totals.total_packets, 7u);
    EXPECT_EQ(read->totals.promotions, 0u);
    // Elements of the wrong type are not dropped: 5 becomes a default file, and [4] and 2 become
    // the range {0, 0}. Positions and counts in the arrays therefore stay as written.
    EXPECT_EQ(read->files,
              (std::vector<FileSummary>{{}, {"a", 0, 0, false, 0, {{1, 3}, {0, 0}, {0, 0}}}}));
    EXPECT_EQ(read->details.skipped_repeats, (std::vector<std::string>{"x", ""}));
    EXPECT_TRUE(read->details.resyncs.empty());

    // There is a limit to the leniency: an array, a bare string, an object cut off before its
    // brace and an empty text give no report at all.
    for (const char* text : {"[]", "\"report\"", "{\"pid\": 1", ""}) {
        EXPECT_FALSE(parse_report(text).has_value()) << text;
    }
}

TEST(ReportJson, TotalsCountTheFinishedFiles) {
    event::Finished f;
    // "c" is truncated with size 0 and still counts, which makes two truncated files out of three.
    f.files = {{"a", 1, true}, {"b", 2, false}, {"c", 0, true}};
    f.promotions = 4;
    f.end_state = EndState::kMidHeader;
    f.outcome = RunOutcome::kIncomplete;
    const Totals t = totals_of(f);
    EXPECT_EQ(t.file_count, 3u);
    EXPECT_EQ(t.truncated_count, 2u);
    EXPECT_EQ(t.promotions, 4u);
    EXPECT_EQ(t.end_state, "mid-header");
    EXPECT_EQ(t.outcome, "incomplete");
}

TEST(ReadLastDiagnosticReport, ReadsTheOutputFoldersReport) {
    TempDir dir;
    // No report, and no folder at all: null, and nothing is created.
    for (const fs::path& folder : {dir.path(), dir / "missing", dir / "file"}) {
        // Written when its turn comes in the loop. A regular file in place of the folder also
        // counts as having no report.
        if (folder == dir / "file") test::write_file(folder, "not a folder");
        Result<std::optional<std::string>> got = read_last_diagnostic_report(folder);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_FALSE(got->has_value()) << folder;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The text comes back byte for byte, with its spaces and line breaks, and need not have the
    // members of a report.
    const std::string text = "{\n  \"name\": \"\xD8\xB3\"\n}";
    test::write_file(dir / "halvex-extraction-report.json", text);
    Result<std::optional<std::string>> got = read_last_diagnostic_report(dir.path());
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(**got, text);

    // 0xFF can't occur in UTF-8. The read has to fail here rather than replace the byte.
    test::write_file(dir / "halvex-extraction-report.json", "{\"a\":\"\xFF\"}");
    got = read_last_diagnostic_report(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "stream did not contain valid UTF-8");

    // A directory takes the report's name, so something is there but can't be read as a file. This
    // must be an error and not the null that stands for "no report".
    fs::create_directories(dir / "odd/halvex-extraction-report.json");
    got = read_last_diagnostic_report(dir / "odd");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Is a directory (os error 21)");
}

TEST(ReadLastDiagnosticReport, UnreadableFileGivesTheSystemText) {
    // Root reads files whatever their mode, so the read would succeed and the expectation below
    // would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    TempDir dir;
    test::write_file(dir / "halvex-extraction-report.json", "{}");
    fs::permissions(dir / "halvex-extraction-report.json", fs::perms::none);
    Result<std::optional<std::string>> got = read_last_diagnostic_report(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace halvex
