#include <time.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/extract_view.h"
#include "extractor/end_state.h"
#include "extractor/session_counters.h"
#include "logging/report.h"

namespace halvex::cli {

namespace {

constexpr char kHelp[] =
    "Usage: halvex report [--json] DIR\n\n"
    "Shows the report that the last extraction into the output folder DIR left there\n"
    "(halvex-extraction-report.json): its files, the truncated ones with their missing bytes\n"
    "(after --repair, also where in the file they are: zero bytes fill those ranges),\n"
    "the recoveries from damage in the recording, and how the recording ended.\n\n"
    "      --json  print the report unchanged\n"
    "  -h, --help  show this help\n\n"
    "Exit status: 0 when a report was shown, 1 when there is none or it cannot be read, 2 for\n"
    "a usage error.\n";

using nlohmann::json;

std::uint64_t u64(const json& object, const std::string& key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const json& list(const json& object, const char* key) {
    static const json kEmpty = json::array();
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : kEmpty;
}

const json& member(const json& object, const char* key) {
    static const json kEmpty = json::object();
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : kEmpty;
}

std::string utc_time(std::uint64_t unix_ms) {
    const time_t seconds = static_cast<time_t>(unix_ms / 1000);
    struct tm parts {};
    char out[32] = "?";
    if (gmtime_r(&seconds, &parts) != nullptr)
        strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return out;
}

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
    switch (state) {
        case EndState::kClean:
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

// The report's counters, read by the names they are written under.
SessionCounters counters_of(const json& totals) {
    SessionCounters counters;
    for (const SessionCounterField& field : kSessionCounterFields)
        counters.*field.member = u64(totals, std::string(field.name));
    return counters;
}

unsigned long long ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// The holes of a file written with them, at most kShownRanges of them.
void print_missing_ranges(const json& file) {
    constexpr std::size_t kShownRanges = 20;
    const auto found = file.find("missing_ranges");
    if (found == file.end() || !found->is_array()) return;
    std::size_t shown = 0;
    for (const json& range : *found) {
        if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() ||
            !range[1].is_number_unsigned()) {
            continue;
        }
        if (shown++ == kShownRanges) {
            std::printf("            ... %zu more missing ranges\n", found->size() - kShownRanges);
            break;
        }
        const std::uint64_t begin = range[0].get<std::uint64_t>();
        const std::uint64_t end = range[1].get<std::uint64_t>();
        std::printf("            zero bytes at %llu..%llu (%llu bytes missing)\n", ull(begin),
                    ull(end), ull(end - begin));
    }
}

void print_summary(const json& report) {
    const json& totals = member(report, "totals");
    const SessionCounters counters = counters_of(totals);
    const json& details = member(report, "details");
    std::printf("%s (halvex %s), started %s, ran %s\n", text(report, "session_id").c_str(),
                text(report, "app_version").c_str(),
                utc_time(u64(report, "started_unix_ms")).c_str(),
                duration(u64(report, "elapsed_ms")).c_str());
    std::printf("output folder: %s\n", text(report, "output_dir").c_str());
    const std::uint64_t pid = u64(report, "pid");
    std::printf("read %s in %llu packets, %llu on the service PID %llu (0x%04llX)\n",
                human_size(u64(totals, "total_bytes_read")).c_str(), ull(counters.total_packets),
                ull(counters.matched_pid_packets), ull(pid), ull(pid));
    for (const json& source : list(report, "sources")) {
        std::printf("  source %llu: %s (%s)\n", ull(u64(source, "index")),
                    text(source, "path").c_str(), human_size(u64(source, "size")).c_str());
    }

    const json& files = list(report, "files");
    std::uint64_t truncated = 0;
    for (const json& file : files) truncated += flag(file, "truncated") ? 1 : 0;
    std::printf("\n%zu files, %llu truncated\n", files.size(), ull(truncated));
    for (const json& file : files) {
        std::printf("%10s  %s", human_size(u64(file, "final_size")).c_str(),
                    text(file, "name").c_str());
        if (flag(file, "truncated")) {
            std::printf("  (truncated: %llu of %llu bytes missing)",
                        ull(u64(file, "missing_bytes")), ull(u64(file, "declared_size")));
        }
        std::printf("\n");
        print_missing_ranges(file);
    }

    std::printf(
        "\nrecoveries: %llu resyncs, %llu false markers, %llu rejected headers, "
        "%llu damaged names, %llu repeats skipped, %llu promoted\n",
        ull(counters.resync_count), ull(counters.false_positive_magics),
        ull(counters.rejected_headers), ull(counters.damaged_names), ull(counters.skipped_repeats),
        ull(counters.promotions));
    for (const json& e : list(details, "resyncs")) {
        std::printf("  resync: %s dropped after %llu of %llu bytes (%llu missing)\n",
                    text(e, "dropped_name").c_str(), ull(u64(e, "kept_bytes")),
                    ull(u64(e, "declared_bytes")), ull(u64(e, "missing_bytes")));
    }
    for (const json& e : list(details, "false_positives")) {
        std::printf("  false marker: in %s at body offset %llu\n", text(e, "in_file").c_str(),
                    ull(u64(e, "body_offset")));
    }
    for (const json& e : list(details, "rejected_headers")) {
        std::printf("  rejected header: %s\n", text(e, "reason").c_str());
    }
    for (const json& e : list(details, "damaged_names")) {
        std::printf("  damaged name: %llu bytes declared, salvaged \"%s\"\n",
                    ull(u64(e, "declared_len")), text(e, "salvaged").c_str());
    }
    for (const json& e : list(details, "skipped_repeats")) {
        std::printf("  repeat skipped: %s\n", e.is_string() ? e.get<std::string>().c_str() : "");
    }
    for (const json& e : list(details, "promotions")) {
        std::printf("  promoted: %s, %llu bytes replaced by %llu%s\n", text(e, "name").c_str(),
                    ull(u64(e, "previous_size")), ull(u64(e, "new_size")),
                    flag(e, "new_truncated") ? " (still truncated)" : "");
    }
    std::printf("packet damage: %llu continuity errors, %llu duplicates dropped\n",
                ull(counters.cc_discontinuities), ull(counters.duplicate_packets_skipped));

    // A state this version does not know is shown as it stands, without words.
    const std::string state = text(totals, "end_state");
    const std::optional<EndState> known = parse_end_state(state);
    const std::string words = known ? end_state_words(*known, truncated) : std::string();
    std::printf("\nend state: %s%s%s\n", state.c_str(), words.empty() ? "" : " - ", words.c_str());
}

}  // namespace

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
            return usage_error("report", "unknown option " + reader.peek());
        } else if (dir) {
            return usage_error("report", "only one DIR may be given");
        } else {
            dir = reader.next();
        }
    }
    if (!dir) return usage_error("report", "no DIR given");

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
    const std::string& report_text = **read;
    if (raw) {
        std::fwrite(report_text.data(), 1, report_text.size(), stdout);
        return kExitOk;
    }
    const json report = json::parse(report_text, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object()) {
        std::fprintf(stderr, "halvex report: %s/%s is not a report\n", dir->c_str(),
                     std::string(kReportFileName).c_str());
        return kExitFailed;
    }
    print_summary(report);
    return kExitOk;
}

}  // namespace halvex::cli
