// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broadcast/broadcast_record.h"
#include "logging/report.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs the built halvex binary through the shell and checks `extract` and `report` by what they
// leave behind: exit status, printed text, session log and JSON report. halvex() captures both
// output streams in files of a temporary folder and returns them as strings. The extraction tests
// pack small recordings, damage some of them, and find the logs in a state folder that the fixture
// places inside its own temporary folder. The report tests mostly start from a report built in
// memory, write it as JSON and compare the words the command makes of it.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs the halvex binary with `args` (no shell quoting needed: test paths are plain) and
// the environment of this process.
CliRun halvex(const std::string& args, const TempDir& scratch) {
    // Each call overwrites these two files, so their content is copied into the result before
    // another run can start.
    const fs::path out = scratch / "stdout", err = scratch / "stderr";
    const std::string command = std::string("'") + HALVEX_CLI_PATH + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    CliRun run;
    // system() gives a wait status, not the exit code; -1 stands for a command that did not exit
    // normally.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = test::read_file(out);
    run.err = test::read_file(err);
    return run;
}

// The suffixes used here do not overlap: `x.report.json` does not end in `.jsonl`, so logs and
// report copies are counted apart. The order of the result is unspecified, so callers check that
// there is exactly one file before they use the first. A missing folder makes directory_iterator
// throw, which fails the test.
std::vector<fs::path> files_with_suffix(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
}

// A home for the run's log folder: only XDG_STATE_HOME points anywhere, so nothing is
// written into the real home.
class ExtractDiagnostics : public ::testing::Test {
  protected:
    // Must stay the first member: members are initialised in the order they are declared, and
    // `state` builds its path from this one.
    TempDir dir;
    ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};

    fs::path log_dir() const { return dir / "state/HalvexExtractor/logs"; }

    // Written on the first call and reused afterwards, so all runs of one test read the same
    // bytes. The second record's name holds a space and double quotes, which JSON has to escape.
    fs::path recording() const {
        const fs::path path = dir / "rec.ts";
        if (!fs::exists(path)) {
            test::write_file(
                path, test::pack_stream(record_bytes("a.txt", "hello") +
                                        record_bytes("b \"q\".bin", test::random_bytes(3000, 7))));
        }
        return path;
    }
};

TEST_F(ExtractDiagnostics, TheSessionLogHoldsThePrintedEventsAndTheReportHasItsCopy) {
    const fs::path out = dir / "out";
    const CliRun run =
        halvex("extract --jsonl -o '" + out.string() + "' '" + recording().string() + "'", dir);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<fs::path> logs = files_with_suffix(log_dir(), ".jsonl");
    ASSERT_EQ(logs.size(), 1u);
    // Compared byte for byte: an event that reached only the log or only stdout, or came in a
    // different order there, fails here.
    EXPECT_EQ(test::read_file(logs[0]), run.out);
    EXPECT_TRUE(run.out.starts_with("{\"type\":\"started\""));

    // The log's name without `.jsonl` is the session id. The same id names the report's copy in
    // the log folder and stands inside the report as session_id, which ties the three files
    // together.
    const std::string id = logs[0].stem().string();
    const std::string report = test::read_file(out / "halvex-extraction-report.json");
    EXPECT_EQ(report, test::read_file(log_dir() / (id + ".report.json")));
    EXPECT_EQ(nlohmann::json::parse(report)["session_id"], id);

    EXPECT_NE(
        run.err.find("report:      " + (out / "halvex-extraction-report.json").string() + "\n"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("session log: " + logs[0].string() + "\n"), std::string::npos)
        << run.err;
}

// One run more than the number of sessions kept. Logs and report copies are counted separately, so
// a session dropped with only one of its two files would show as 31 of the other.
TEST_F(ExtractDiagnostics, ThirtyOneRunsLeaveThirtySessions) {
    for (int i = 0; i < 31; ++i) {
        const CliRun run = halvex(
            "extract -o '" + (dir / "out").string() + "' '" + recording().string() + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(files_with_suffix(log_dir(), ".jsonl").size(), 30u);
    EXPECT_EQ(files_with_suffix(log_dir(), ".report.json").size(), 30u);
}

TEST_F(ExtractDiagnostics, AFailedRunNamesItsLogAndWritesNoReport) {
    const CliRun run = halvex(
        "extract -o '" + (dir / "out").string() + "' '" + (dir / "missing.ts").string() + "'", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out/halvex-extraction-report.json"));
    const std::vector<fs::path> logs = files_with_suffix(log_dir(), ".jsonl");
    // The session log exists even though the source could not be opened, and it holds the failure
    // as an event.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(test::read_file(logs[0]).find("{\"type\":\"failed\""), std::string::npos);
    EXPECT_NE(run.err.find("session log: " + logs[0].string()), std::string::npos) << run.err;
    // The colon matters: this is the label before the report's path in the summary, and a run that
    // wrote no report must not name one.
    EXPECT_EQ(run.err.find("report:"), std::string::npos) << run.err;
}

// Extraction repairs by default; --no-repair gives the best-copy rule, which keeps a copy
// cut short after its lost packet; of --repair and --no-repair the last one counts.
TEST_F(ExtractDiagnostics, ExtractRepairsUnlessNoRepairIsGiven) {
    std::string stream = test::pack_stream(record_bytes("a.bin", test::random_bytes(5000, 9)) +
                                           record_bytes("next", "n"));
    // Takes out bytes 1880 to 2067, exactly one packet. The packets behind it stay aligned to 188
    // bytes, so the only loss is this packet's 184 bytes of payload.
    stream.erase(10 * 188, 188);  // a service packet inside the body of a.bin
    test::write_file(dir / "damaged.ts", stream);
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"--repair", true},
        {"--no-repair", false},
        {"--repair --no-repair", false},
        {"--no-repair --repair", true},
    };
    for (const auto& [options, repaired] : cases) {
        SCOPED_TRACE(options);
        const fs::path out = dir / "out";
        // Without this, a case would find the a.bin of the case before it and might go on from
        // that instead of starting fresh.
        fs::remove_all(out);
        const CliRun run = halvex("extract " + options + " -o '" + out.string() + "' '" +
                                      (dir / "damaged.ts").string() + "'",
                                  dir);
        // Either way a.bin stays incomplete: the run finished with problems.
        ASSERT_EQ(run.status, 3) << run.err;
        const nlohmann::json report =
            nlohmann::json::parse(test::read_file(out / "halvex-extraction-report.json"));
        const nlohmann::json& file = report["files"][0];
        ASSERT_EQ(file["name"], "a.bin");
        EXPECT_EQ(file["truncated"], true);
        // With repair the file has its full 5000 bytes and the hole is listed in missing_ranges.
        // Under the best-copy rule the lost payload is simply absent, 5000 - 184 = 4816 bytes, and
        // no ranges are given.
        EXPECT_EQ(file["final_size"], repaired ? 5000 : 5000 - 184);
        EXPECT_EQ(file.contains("missing_ranges"), repaired);
    }

    const CliRun help = halvex("extract --help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("[--repair | --no-repair]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("(the default)"), std::string::npos) << help.out;
}

// The exit status says what the run amounts to, as the last line of the summary words it
// (the same outcome as the page's): every file whole, some incomplete, no broadcast files,
// a source that is no transport stream, a failure.
TEST_F(ExtractDiagnostics, TheExitStatusSaysWhatTheRunAmountsTo) {
    std::string damaged = test::pack_stream(record_bytes("a.bin", test::random_bytes(5000, 9)) +
                                            record_bytes("b.txt", "bee"));
    damaged.erase(10 * 188, 188);
    test::write_file(dir / "damaged.ts", damaged);
    // Random bytes in well-formed packets: a transport stream with no broadcast file in it, hence
    // status 4. In contrast, notes.ts below is one repeated letter without the sync byte 0x47, so
    // it is not taken for a transport stream and gives 5.
    test::write_file(dir / "noise.ts", test::pack_stream(test::random_bytes(20000, 3)));
    test::write_file(dir / "empty.ts", "");
    test::write_file(dir / "notes.ts", std::string(20000, 'n'));
    const std::string rec = recording().string();
    struct Case {
        std::string sources;
        int status;
        std::vector<std::string> lines;
    };
    // The row with two sources shows that one empty recording decides the status of the whole run,
    // although the recording beside it is good.
    const Case cases[] = {
        {"'" + rec + "'", 0, {"outcome: complete, every file is whole\n"}},
        {"'" + (dir / "damaged.ts").string() + "'",
         3,
         {"outcome: finished with problems, 1 of 2 files is incomplete\n"}},
        {"'" + (dir / "noise.ts").string() + "'", 4, {"outcome: no broadcast files were found\n"}},
        {"'" + (dir / "notes.ts").string() + "'",
         5,
         {(dir / "notes.ts").string() + " is not a transport-stream recording\n",
          "outcome: not a transport-stream recording\n"}},
        {"'" + (dir / "empty.ts").string() + "' '" + rec + "'",
         5,
         {(dir / "empty.ts").string() + " is empty\n", "outcome: a recording is empty\n"}},
        {"'" + (dir / "missing.ts").string() + "'",
         1,
         {"halvex extract: failed: " + (dir / "missing.ts").string() +
          ": No such file or directory (os error 2)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources);
        fs::remove_all(dir / "out");
        const CliRun run = halvex("extract -o '" + (dir / "out").string() + "' " + c.sources, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const std::string& line : c.lines) {
            // The expected lines may be on either stream, so both are searched as one text.
            EXPECT_NE((run.out + run.err).find(line), std::string::npos)
                << line << run.out << run.err;
        }
    }

    const CliRun help = halvex("extract --help", dir);
    // The spaces around each number are part of the search: they match the column of exit codes,
    // where a bare 3 could be found anywhere in the help.
    for (const char* code : {"  3    ", "  4    ", "  5    ", "  130  "}) {
        EXPECT_NE(help.out.find(code), std::string::npos) << help.out;
    }
}

// Incomplete files sit in the folder at full size under their real names. A later run that
// did not see one still names it, in its list, in its report and in `halvex report`.
TEST_F(ExtractDiagnostics, FilesAnEarlierRunLeftIncompleteAreNamedEverywhere) {
    // Keeps the first 60 packets, a cut on a packet boundary. They carry at most 60 * 184 = 11040
    // bytes of payload, so most of the 50000 bytes of big.bin never arrive.
    test::write_file(dir / "cut.ts",
                     test::pack_stream(record_bytes("big.bin", test::random_bytes(50000, 7)))
                         .substr(0, 188 * 60));
    const fs::path out = dir / "out";
    const CliRun first =
        halvex("extract -o '" + out.string() + "' '" + (dir / "cut.ts").string() + "'", dir);
    ASSERT_EQ(first.status, 3) << first.err;
    EXPECT_NE(first.out.find("big.bin  (partial)\n"), std::string::npos) << first.out;

    // This recording holds only whole files, and none is called big.bin. The status is therefore
    // 0: a file that an earlier run left incomplete is named, but does not count against this run.
    const CliRun later =
        halvex("extract -o '" + out.string() + "' '" + recording().string() + "'", dir);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.out.find("big.bin  (partial, left by an earlier run)\n"), std::string::npos)
        << later.out;
    const std::optional<Report> report =
        parse_report(test::read_file(out / std::string(kReportFileName)));
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->earlier_incomplete.size(), 1u);
    EXPECT_EQ(report->earlier_incomplete[0].name, "big.bin");
    EXPECT_TRUE(report->earlier_incomplete[0].truncated);

    // Needs only the folder: the command reads the report that the later run left there, with the
    // earlier file in its list.
    const CliRun shown = halvex("report '" + out.string() + "'", dir);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("1 files left incomplete by an earlier run\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("big.bin  (incomplete, left by an earlier run: "), std::string::npos)
        << shown.out;
}

// Ctrl-C cancels the run the clean way: the report is written, and the status says so.
TEST_F(ExtractDiagnostics, ACancelledRunExitsWith130) {
    // After the recording, a pipe that never ends: transport-stream null packets written
    // again and again, so that the run goes on until it is stopped.
    std::string nulls;
    // A null packet is the sync byte 0x47, PID 0x1FFF and a control byte for payload only, 4 bytes
    // in all; with 184 filler bytes that makes 188. The file holds 1000 of them, 188000 bytes.
    for (int i = 0; i < 1000; ++i) nulls += "\x47\x1F\xFF\x10" + std::string(184, '\xFF');
    test::write_file(dir / "nulls.ts", nulls);
    ASSERT_EQ(::mkfifo((dir / "endless").c_str(), 0600), 0);
    // The writing loop waits until the run opens the FIFO, and ends when cat can no longer write
    // to it. A script's background commands start with SIGINT ignored, so the signal takes effect
    // only because the run sets up its own handling, for which it has half a second. `wait` comes
    // last, which makes the run's exit status the script's own.
    test::write_file(dir / "cancel.sh",
                     "cd \"$1\" || exit 99\n"
                     "(while cat nulls.ts; do :; done >endless 2>/dev/null) &\n"
                     "\"$2\" extract --jsonl -o out rec.ts endless >events 2>/dev/null &\n"
                     "pid=$!\nsleep 0.5\nkill -INT \"$pid\"\nwait \"$pid\"\n");
    // Called only to write rec.ts, which the script names relative to the folder.
    recording();
    const int raw = std::system(("bash '" + (dir / "cancel.sh").string() + "' '" +
                                 dir.path().string() + "' '" + HALVEX_CLI_PATH + "'")
                                    .c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    const std::string events = test::read_file(dir / "events");
    EXPECT_NE(events.find("\"end_state\":\"cancelled\","), std::string::npos) << events;
    EXPECT_NE(events.find("\"outcome\":\"cancelled\","), std::string::npos) << events;
    EXPECT_TRUE(fs::exists(dir / "out/halvex-extraction-report.json"));
}

// Builds a report whose numbers agree with each other, as the expected lines below depend on them.
// For cut.bin, 120 of 300 bytes leave 180 missing, in its file entry and in its resync alike; for
// holes.bin the range 100 to 300 accounts for the 200 missing bytes; two of the three files are
// truncated, as the totals say.
Report sample_report(const fs::path& out) {
    Report r;
    r.session_id = "session-1700000000000";
    r.app_version = "2.0.0";
    r.started_unix_ms = 1700000000000;
    r.elapsed_ms = 2500;
    r.output_dir = out.string();
    r.pid = 0x1982;
    r.sources = {{"/rec/a.ts", 3000, 0}};
    r.totals.total_bytes_read = 3000;
    r.totals.resync_count = 1;
    r.totals.promotions = 1;
    r.totals.end_state = "clean";
    r.totals.file_count = 3;
    r.totals.truncated_count = 2;
    // "holes.bin": repaired in part, and an earlier run had begun it; its copies dispute a
    // block, and its state could not be kept. "whole.txt": three copies vouch for it.
    r.files = {{"cut.bin", 300, 120, true, 180},
               {"holes.bin", 1000, 1000, true, 200, {{100, 300}}, 700, 1, {{400, 500}}, "no space"},
               {"whole.txt", 5, 5, false, 0, {}, {}, 3}};
    r.details.resyncs = {{"cut.bin", 120, 300, 180}};
    r.details.promotions = {{"whole.txt", 3, 5, false}};
    return r;
}

TEST(ReportCommand, SummarisesTheLastReport) {
    TempDir dir;
    // Kept in a variable because the raw output is compared with this very text at the end.
    const std::string text = to_json(sample_report(dir.path()));
    test::write_file(dir / "halvex-extraction-report.json", text);

    const CliRun summary = halvex("report '" + dir.path().string() + "'", dir);
    ASSERT_EQ(summary.status, 0) << summary.err;
    // Each text is searched for by itself, so their order is not checked. The start time is
    // 1700000000000 ms after the Unix epoch, and 2500 ms become 2.5 s. Neighbouring literals
    // without a comma between them form one text: the line of holes.bin goes on with its note
    // about a later run. Counters that the sample leaves unset are expected as 0.
    for (const std::string expected : {
             "session-1700000000000 (halvex 2.0.0), started 2023-11-14 22:13:20 UTC, ran 2.5 s\n",
             "3 files, 2 truncated\n",
             "     120 B  cut.bin  (truncated: 180 of 300 bytes missing)\n",
             "    1000 B  holes.bin  (truncated: 200 of 1000 bytes missing)  [700 bytes added]"
             "  (a later run cannot go on with it: no space)\n"
             "            zero bytes at 100..300 (200 bytes missing)\n"
             "            copies disagree at 400..500\n",
             "       5 B  whole.txt  confirmed by 3 copies\n",
             "recoveries: 1 resyncs, 0 false markers, 0 rejected headers, 0 damaged names, "
             "0 repeats skipped, 1 promoted\n",
             "  resync: cut.bin dropped after 120 of 300 bytes (180 missing)\n",
             "  promoted: whole.txt, 3 bytes replaced by 5\n",
             "end state: clean - ended normally, but some files are incomplete\n",
         }) {
        EXPECT_NE(summary.out.find(expected), std::string::npos) << expected << "\n--- in ---\n"
                                                                 << summary.out;
    }

    const CliRun raw = halvex("report --json '" + dir.path().string() + "'", dir);
    ASSERT_EQ(raw.status, 0);
    // --json must hand the file through unchanged; parsing it and writing it again could alter
    // spacing or key order.
    EXPECT_EQ(raw.out, text);
}

// Every end state has its words; a text this version does not know is shown without any.
TEST(ReportCommand, WordsTheEndState) {
    TempDir dir;
    const std::string clean = to_json(sample_report(dir.path()));
    const std::string pinned = "\"end_state\": \"clean\"";
    // Checked before the loop, because replace() throws when find() has found nothing. The text
    // also depends on to_json() putting a space after the colon.
    ASSERT_NE(clean.find(pinned), std::string::npos);
    const std::pair<std::string, std::string> cases[] = {
        {"clean", "clean - ended normally, but some files are incomplete"},
        {"cancelled", "cancelled - stopped by the user"},
        {"mid-magic2", "mid-magic2 - stopped in a file header: the stream ended unexpectedly"},
        {"mid-header", "mid-header - stopped in a file header: the stream ended unexpectedly"},
        {"mid-filename", "mid-filename - stopped while reading a file name"},
        {"mid-body", "mid-body"},
        {"mid-magic", "mid-magic"},
    };
    for (const auto& [state, line] : cases) {
        std::string text = clean;
        // Only the state changes; the file list stays the same, with its two truncated files. That
        // is why the words for `clean` speak of incomplete files.
        text.replace(text.find(pinned), pinned.size(), "\"end_state\": \"" + state + "\"");
        test::write_file(dir / "halvex-extraction-report.json", text);
        const CliRun run = halvex("report '" + dir.path().string() + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        // The newline in front makes this the whole last line. For `mid-body` and `mid-magic` it
        // proves that nothing follows the bare state.
        EXPECT_TRUE(run.out.ends_with("\nend state: " + line + "\n")) << run.out;
    }
}

TEST(ReportCommand, FailsWithoutAReadableReport) {
    TempDir dir;
    struct Case {
        std::string setup;  // content of the report file; empty: no file
        std::string args;
        int status;
        std::string message;
    };
    // Status 1 is for a folder whose report is absent or unreadable, 2 for a wrong command line.
    // The second text would be valid JSON but for the byte FF, which never occurs in UTF-8; the
    // third is valid UTF-8 but breaks off inside an array. They must give different messages.
    const Case cases[] = {
        {"", "report '" + dir.path().string() + "'", 1, "holds no halvex-extraction-report.json"},
        {"{\"a\":\"\xFF\"}", "report '" + dir.path().string() + "'", 1,
         "stream did not contain valid UTF-8"},
        {"[1, 2", "report '" + dir.path().string() + "'", 1, "is not a report"},
        {"", "report", 2, "no DIR given"},
        {"", "report a b", 2, "only one DIR may be given"},
        {"", "report --yaml x", 2, "unknown option --yaml"},
    };
    for (const Case& c : cases) {
        // Clears what the case before wrote, so that an empty setup really means no file. Removing
        // a file that does not exist is no error here.
        fs::remove(dir / "halvex-extraction-report.json");
        if (!c.setup.empty()) test::write_file(dir / "halvex-extraction-report.json", c.setup);
        const CliRun run = halvex(c.args, dir);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Errors go to stderr alone, so a program that reads the report from stdout gets nothing
        // on failure.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    const CliRun help = halvex("report --help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: halvex report"));
}

}  // namespace
}  // namespace halvex
