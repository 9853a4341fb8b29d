// SPDX-License-Identifier: GPL-3.0-or-later
#include <time.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/extract_view.h"
#include "extractor/end_state.h"
#include "extractor/run_outcome.h"
#include "logging/report.h"

namespace halvex::cli {

namespace {

// Finds the report of the last extraction in a folder and prints it, either byte for byte or as a
// readable summary. report_command reads the arguments and the report text, and parse_report turns
// that text into the Report that print_summary walks from top to bottom. The small helpers above
// print_summary word times, states and ranges for it. States that cannot be put into words are
// still shown by their stored names, so a report with an unfamiliar state stays readable.
constexpr char kHelp[] =
    "Usage: halvex report [--json] DIR\n\n"
    "Shows the report that the last extraction into the output folder DIR left there\n"
    "(halvex-extraction-report.json): its files, the truncated ones with their missing bytes\n"
    "(when repaired, also where in the file they are: zero bytes fill those ranges),\n"
    "the recoveries from damage in the recording, and how the recording ended.\n\n"
    "      --json  print the report unchanged\n"
    "  -h, --help  show this help\n\n"
    "Exit status: 0 when a report was shown, 1 when there is none or it cannot be read, 2 for\n"
    "a usage error.\n";

// Milliseconds are dropped: 1999 gives "1970-01-01 00:00:01 UTC". The "?" remains when gmtime_r
// cannot convert the time, so the caller has something to print in either case.
std::string utc_time(std::uint64_t unix_ms) {
    const time_t seconds = static_cast<time_t>(unix_ms / 1000);
    struct tm parts {};
    char out[32] = "?";
    if (gmtime_r(&seconds, &parts) != nullptr)
        strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return out;
}

// Picks the units by length: 42500 ms is "42.5 s", 125000 ms is "2m 5s", and 3725000 ms is "1h 2m
// 5s" (3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 % 60 = 5). Tenths appear only below a minute.
std::string duration(std::uint64_t ms) {
    char out[48];
    const std::uint64_t s = ms / 1000;
    if (s < 60) {
        std::snprintf(out, sizeof out, "%.1f s", static_cast<double>(ms) / 1000);
    } else if (s < 3600) {
        std::snprintf(out, sizeof out, "%llum %llus", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    } else {
        std::snprintf(
            out, sizeof out, "%lluh %llum %llus", static_cast<unsigned long long>(s / 3600),
            static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    }
    return out;
}

// The end state in words, as the summary panel of the app words it.
std::string end_state_words(EndState state, std::uint64_t truncated) {
    // There is no default branch, so a compiler can warn when a new state is left without words.
    // The empty string after the switch makes print_summary show the state's name alone.
    switch (state) {
        case EndState::kClean:
            // A clean end describes the stream and not the files, so the truncated count decides
            // between the two wordings.
            return truncated > 0 ? "ended normally, but some files are incomplete"
                                 : "complete: all files finished normally";
        case EndState::kCancelled:
            return "stopped by the user";
        case EndState::kMidHeader:
        case EndState::kMidMagic2:
            return "stopped in a file header: the stream ended unexpectedly";
        case EndState::kMidFilename:
            return "stopped while reading a file name";
    }
    return {};
}

// The outcome in words, as `halvex extract` ends its summary.
std::string run_outcome_words(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kComplete:
            return "every file is whole";
        case RunOutcome::kIncomplete:
            return "finished with problems: some files are incomplete";
        case RunOutcome::kNoFiles:
            return "no broadcast files were found";
        case RunOutcome::kNotRecording:
            return "a source is not a transport-stream recording";
        case RunOutcome::kEmpty:
            return "a source is empty";
        case RunOutcome::kCancelled:
            return "stopped by the user";
    }
    return {};
}

// uint64_t is `unsigned long` on some platforms, while `%llu` needs `unsigned long long`; the cast
// makes the printf calls correct on all of them.
unsigned long long ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// The holes of a file written with them, at most kShownRanges of them.
void print_missing_ranges(const FileSummary& file) {
    constexpr std::size_t kShownRanges = 20;
    std::size_t shown = 0;
    for (const ByteRange& range : file.missing_ranges) {
        if (range.end <= range.begin) continue;  // not a range: what a broken report reads as
        // Compares the count before raising it, so 20 ranges are printed in full and the 21st
        // brings the closing line instead. With 23 usable ranges that line says 3 more.
        if (shown++ == kShownRanges) {
            std::printf("            ... %zu more missing ranges\n",
                        file.missing_ranges.size() - kShownRanges);
            break;
        }
        std::printf("            zero bytes at %llu..%llu (%llu bytes missing)\n", ull(range.begin),
                    ull(range.end), ull(range.size()));
    }
}

// Prints the session, the sources, the files, what an earlier run left behind, the recoveries and
// finally how the recording ended. Everything comes from the parsed report; the output folder
// itself is not looked at, so files changed since then still show their recorded state.
void print_summary(const Report& report) {
    const Totals& totals = report.totals;
    const Details& details = report.details;
    std::printf("%s (halvex %s), started %s, ran %s\n", report.session_id.c_str(),
                report.app_version.c_str(), utc_time(report.started_unix_ms).c_str(),
                duration(report.elapsed_ms).c_str());
    std::printf("output folder: %s\n", report.output_dir.c_str());
    // Widened once so that the same value can be printed in decimal and in hexadecimal, as in 6530
    // (0x1982).
    const std::uint64_t pid = report.pid;
    std::printf("read %s in %llu packets, %llu on the service PID %llu (0x%04llX)\n",
                human_size(totals.total_bytes_read).c_str(), ull(totals.total_packets),
                ull(totals.matched_pid_packets), ull(pid), ull(pid));
    for (const SourceEntry& source : report.sources) {
        std::printf("  source %llu: %s (%s)\n", ull(source.index), source.path.c_str(),
                    human_size(source.size).c_str());
    }

    const std::vector<FileSummary>& files = report.files;
    std::uint64_t truncated = 0;
    // Counted ahead of the listing because the heading needs the number first; the end state
    // further down uses it again.
    for (const FileSummary& file : files) truncated += file.truncated ? 1 : 0;
    std::printf("\n%zu files, %llu truncated\n", files.size(), ull(truncated));
    for (const FileSummary& file : files) {
        std::printf("%10s  %s", human_size(file.final_size).c_str(), file.name.c_str());
        if (file.truncated) {
            std::printf("  (truncated: %llu of %llu bytes missing)", ull(file.missing_bytes),
                        ull(file.declared_size));
        }
        // The optional itself is tested, not its value, so a recorded 0 is printed too, while a
        // file without the field shows nothing.
        if (file.added_bytes) std::printf("  [%llu bytes added]", ull(*file.added_bytes));
        // Confirmations are shown only for files that are not truncated; a truncated one already
        // has its missing bytes on the line. A count of 0 or 1 reads as "received once", and 3 as
        // "confirmed by 3 copies".
        if (file.confirmations && !file.truncated) {
            if (*file.confirmations <= 1) {
                std::printf("  received once");
            } else {
                std::printf("  confirmed by %llu copies", ull(*file.confirmations));
            }
        }
        if (file.cannot_continue) {
            std::printf("  (a later run cannot go on with it: %s)", file.cannot_continue->c_str());
        }
        std::printf("\n");
        // The ranges come after the newline because each takes a line of its own below the file.
        print_missing_ranges(file);
        for (const ByteRange& range : file.disputed_ranges) {
            // Empty or reversed ranges are passed over, as in print_missing_ranges, but here the
            // number of lines has no limit.
            if (range.end <= range.begin) continue;
            std::printf("            copies disagree at %llu..%llu\n", ull(range.begin),
                        ull(range.end));
        }
    }
    // Files that look whole from outside (full size, zeros in their holes) but are not.
    if (!report.earlier_incomplete.empty()) {
        std::printf("\n%zu files left incomplete by an earlier run\n",
                    report.earlier_incomplete.size());
    }
    for (const ExtractedFile& file : report.earlier_incomplete) {
        std::uint64_t missing = 0;
        // The total is not read from the entry but added up from its ranges, so an entry without
        // ranges shows 0 bytes missing.
        for (const ByteRange& range : file.missing) missing += range.size();
        std::printf("%10s  %s  (incomplete, left by an earlier run: %llu of %llu bytes missing)\n",
                    human_size(file.size).c_str(), file.name.c_str(), ull(missing), ull(file.size));
    }

    // These counts are taken from the totals, whereas the lines below come from the lists in the
    // details. Neither is computed from the other here, so the printed lines need not add up to
    // the counts.
    std::printf(
        "\nrecoveries: %llu resyncs, %llu false markers, %llu rejected headers, "
        "%llu damaged names, %llu repeats skipped, %llu promoted\n",
        ull(totals.resync_count), ull(totals.false_positive_magics), ull(totals.rejected_headers),
        ull(totals.damaged_names), ull(totals.skipped_repeats), ull(totals.promotions));
    for (const ResyncEntry& e : details.resyncs) {
        std::printf("  resync: %s dropped after %llu of %llu bytes (%llu missing)\n",
                    e.dropped_name.c_str(), ull(e.kept_bytes), ull(e.declared_bytes),
                    ull(e.missing_bytes));
    }
    for (const event::FalsePositiveMagic& e : details.false_positives) {
        std::printf("  false marker: in %s at body offset %llu\n", e.in_file.c_str(),
                    ull(e.body_offset));
    }
    for (const event::HeaderRejected& e : details.rejected_headers) {
        std::printf("  rejected header: %s\n", e.reason.c_str());
    }
    for (const event::DamagedName& e : details.damaged_names) {
        std::printf("  damaged name: %llu bytes declared, salvaged \"%s\"\n", ull(e.declared_len),
                    e.salvaged.c_str());
    }
    for (const std::string& name : details.skipped_repeats) {
        std::printf("  repeat skipped: %s\n", name.c_str());
    }
    for (const event::Promoted& e : details.promotions) {
        std::printf("  promoted: %s, %llu bytes replaced by %llu%s\n", e.name.c_str(),
                    ull(e.previous_size), ull(e.new_size),
                    e.new_truncated ? " (still truncated)" : "");
    }
    std::printf(
        "packet damage: %llu continuity errors, %llu duplicates dropped, %llu flagged by the "
        "receiver\n",
        ull(totals.cc_discontinuities), ull(totals.duplicate_packets_skipped),
        ull(totals.transport_errors));

    // A state this version does not know is shown as it stands, without words.
    const std::optional<EndState> known = parse_end_state(totals.end_state);
    // `truncated` is the count made from the file list above, so the words agree with the heading
    // of that list.
    const std::string words = known ? end_state_words(*known, truncated) : std::string();
    std::printf("\nend state: %s%s%s\n", totals.end_state.c_str(), words.empty() ? "" : " - ",
                words.c_str());
    for (const std::string& source : totals.not_recordings) {
        std::printf("%s is not a transport-stream recording\n", source.c_str());
    }
    for (const std::string& source : totals.empty_sources) {
        std::printf("%s is empty\n", source.c_str());
    }
    // A report of an earlier version has no outcome.
    if (!totals.outcome.empty()) {
        // As with the end state, an outcome that cannot be parsed is printed by its stored name,
        // and the " - " goes away together with the words.
        const std::optional<RunOutcome> outcome = parse_run_outcome(totals.outcome);
        const std::string outcome_words = outcome ? run_outcome_words(*outcome) : std::string();
        std::printf("outcome: %s%s%s\n", totals.outcome.c_str(), outcome_words.empty() ? "" : " - ",
                    outcome_words.c_str());
    }
}

}  // namespace

// Exit statuses follow the help text: kExitOk once a report or the help was shown, kExitFailed
// when the report is absent, unreadable or not a report, and usage_error for the arguments.
int report_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    bool raw = false;
    std::optional<std::string> dir;
    while (reader.more()) {
        if (reader.option("--help") || reader.option("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--json")) {
            raw = true;
        } else if (reader.peek().starts_with("-") && reader.peek() != "-") {
            // Tested after the known options and before DIR, so a mistyped option is not taken for
            // a folder. A lone "-" is let through as a name, and a folder whose name starts with a
            // dash can be given as `./-name`.
            return usage_error("report", "unknown option " + reader.peek());
        } else if (dir) {
            return usage_error("report", "only one DIR may be given");
        } else {
            dir = reader.next();
        }
    }
    if (!dir) return usage_error("report", "no DIR given");

    // The result has two layers: an error means that reading failed, and an empty optional means
    // that the folder holds no report. They get different messages but the same exit status.
    Result<std::optional<std::string>> read = read_last_diagnostic_report(*dir);
    if (!read) {
        std::fprintf(stderr, "halvex report: %s: %s\n", dir->c_str(), read.error().c_str());
        return kExitFailed;
    }
    if (!read->has_value()) {
        std::fprintf(stderr, "halvex report: %s holds no %s\n", dir->c_str(),
                     std::string(kReportFileName).c_str());
        return kExitFailed;
    }
    // A reference into `read`, which has to stay alive for as long as the text is used.
    const std::string& report_text = **read;
    if (raw) {
        // Written by length and before any parsing, so the bytes come out unchanged with no
        // newline added, and --json also prints a text that parse_report would turn down.
        std::fwrite(report_text.data(), 1, report_text.size(), stdout);
        return kExitOk;
    }
    const std::optional<Report> report = parse_report(report_text);
    if (!report) {
        std::fprintf(stderr, "halvex report: %s/%s is not a report\n", dir->c_str(),
                     std::string(kReportFileName).c_str());
        return kExitFailed;
    }
    print_summary(*report);
    return kExitOk;
}

}  // namespace halvex::cli
