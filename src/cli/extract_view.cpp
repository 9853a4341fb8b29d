// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/extract_view.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/cli_args.h"
#include "logging/diagnostics_recorder.h"
#include "platform/udp_receiver.h"
#include "platform/utf8.h"

namespace halvex::cli {

// Shows a session on the terminal and turns its end into an exit status. dispatcher() gives the
// session a recorder that passes events back to on_event(), which echoes them as JSON if asked,
// redraws the progress line, lists completed files and keeps the closing event in final_. finish()
// must come after the session has ended, because it builds the summary from final_, the counters
// and the names already listed. Sizes go through human_size(), which divides by 1024 until the
// value fits its unit: 1536 becomes "1.5 KiB".
std::string human_size(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition keeps the index inside kUnits, so larger sizes stay in TiB: 2^50 bytes
    // is "1024.0 TiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

// The returned factory and the callbacks inside it hold a pointer to this view, so the view must
// outlive the session that uses them.
DispatcherFactory ExtractView::dispatcher() {
    return [this](const SessionStart& start) -> std::unique_ptr<EventDispatcher> {
        RecorderOutputs outputs;
        // Only the fact is noted; print_locations() later uses it to decide whether the report
        // gets a line.
        outputs.report_ready = [this](const DiagnosticReportReady&) { report_announced_ = true; };
        outputs.extraction_event = [this](const ExtractionEvent& e, std::string_view json) {
            on_event(e, json);
        };
        std::unique_ptr<DiagnosticsRecorder> recorder =
            make_diagnostics_recorder(start, std::move(outputs));
        // Both paths are copied into the view now, because the recorder belongs to the caller once
        // it is returned.
        log_path_ = recorder->log_path();
        report_path_ = start.output_dir / kReportFileName;
        return recorder;
    };
}

void ExtractView::on_event(const ExtractionEvent& e, std::string_view json) {
    if (jsonl_) {
        // The same text as the session log's line.
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
        // Stdout is block-buffered when it is a pipe, so without the flush a program reading the
        // lines would get the events late and in batches.
        std::fflush(stdout);
    }
    if (const auto* opened = std::get_if<event::SourceOpened>(&e)) {
        current_source_ = std::filesystem::path(opened->path).filename().string();
    } else if (const auto* p = std::get_if<event::Progress>(&e)) {
        draw_progress(*p);
    } else if (const auto* repeat = std::get_if<event::SkippedRepeat>(&e)) {
        // Remembered for the FileCompleted event that may follow under the same name. After a
        // skipped repeat of "a.bin", the next completion of "a.bin" is swallowed and the one after
        // that is listed again.
        repeat_ = repeat->name;
    } else if (const auto* done = std::get_if<event::FileCompleted>(&e)) {
        // A repeat of a complete file was not written again: it is counted, not listed.
        if (repeat_ && *repeat_ == done->name) {
            // Cleared at once, so that one skipped repeat hides one completion and no more.
            repeat_.reset();
        } else {
            print_file(done->name, done->size, done->truncated, done->confirmations);
        }
    } else if (std::holds_alternative<event::FileRepaired>(e)) {
        ++repaired_;
    } else if (std::holds_alternative<event::Finished>(e) ||
               std::holds_alternative<event::Failed>(e)) {
        // Only these two event types are stored, which is what lets finish() treat anything that
        // is not Failed as Finished.
        final_ = e;
    }
}

void ExtractView::draw_progress(const event::Progress& p) {
    // The command switches the bar off when stderr is not a terminal, which keeps control codes
    // out of redirected output.
    if (!progress_bar_) return;
    if (p.total_bytes == 0) {
        // Live input: no total, so no bar; the bytes so far and the rate.
        std::fprintf(stderr, "\r%s read  %.1f MB/s  %s\x1b[K", human_size(p.bytes_read).c_str(),
                     p.mbps, current_source_.c_str());
        std::fflush(stderr);
        bar_drawn_ = true;
        return;
    }
    constexpr int kWidth = 30;
    // Clamping keeps full between 0 and 30. Otherwise kWidth - full could turn negative and become
    // a huge count in the cast below. At 50 percent the bar has 15 "#" and 15 "-".
    const double clamped = p.percent < 0 ? 0 : (p.percent > 100 ? 100 : p.percent);
    const int full = static_cast<int>(clamped / 100 * kWidth);
    std::string bar(static_cast<std::size_t>(full), '#');
    bar.append(static_cast<std::size_t>(kWidth - full), '-');
    // The carriage return overwrites the line in place, and the escape sequence erases what a
    // longer earlier line left at its end. There is no newline, so clear_progress() has to run
    // before other text is printed.
    std::fprintf(stderr, "\r[%s] %5.1f%%  %s / %s  %.1f MB/s  %s\x1b[K", bar.c_str(), p.percent,
                 human_size(p.bytes_read).c_str(), human_size(p.total_bytes).c_str(), p.mbps,
                 current_source_.c_str());
    std::fflush(stderr);
    bar_drawn_ = true;
}

void ExtractView::clear_progress() {
    // Nothing is written unless a bar is on screen, so calling this twice, or without a terminal,
    // has no effect.
    if (!bar_drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    bar_drawn_ = false;
}

namespace {

// In repair mode a complete file says how many copies vouch for it.
std::string confirmations_text(std::optional<std::uint32_t> confirmations, bool truncated) {
    // No count means no note, and a truncated file gets none even if it has a count. A count of 3
    // gives "confirmed by 3 copies".
    if (!confirmations || truncated) return {};
    if (*confirmations <= 1) return "  received once";
    return "  confirmed by " + std::to_string(*confirmations) + " copies";
}

}  // namespace

void ExtractView::print_file(const std::string& name, std::uint64_t size, bool truncated,
                             std::optional<std::uint32_t> confirmations) {
    // The bar has no newline of its own, so on a terminal the file's line would otherwise run into
    // it.
    clear_progress();
    std::fprintf(text_out(), "%10s  %s%s%s\n", human_size(size).c_str(), name.c_str(),
                 truncated ? "  (partial)" : "",
                 confirmations_text(confirmations, truncated).c_str());
    // finish() goes by this set to list only the files that have not been shown yet.
    listed_.insert(name);
}

int ExtractView::finish(const InputReport& input, std::chrono::milliseconds idle) {
    clear_progress();
    std::FILE* out = text_out();
    // A session that never delivered Finished or Failed has no outcome to report, so it counts as
    // a failed run.
    if (!final_) {
        std::fprintf(stderr, "halvex extract: the session ended without a final event\n");
        return kExitFailed;
    }
    if (const auto* failed = std::get_if<event::Failed>(&*final_)) {
        // The system's words do not say which file they are about: the path does.
        const bool named =
            failed->path.empty() || failed->message.find(failed->path) != std::string::npos;
        // The path is put in front only when the message lacks it: "No space left on device" gains
        // the file's path, while a message that already contains the path is printed unchanged.
        std::fprintf(stderr, "halvex extract: failed: %s%s%s\n", named ? "" : failed->path.c_str(),
                     named ? "" : ": ", failed->message.c_str());
        // Zero means there is no space requirement to report.
        if (failed->needed_bytes > 0) {
            std::fprintf(stderr, "halvex extract: the file being written needs %s of free space\n",
                         human_size(failed->needed_bytes).c_str());
        }
        // With a Failed event in final_, this leaves out how the input ended but still prints the
        // UDP counters.
        print_input(stderr, input, idle, false);
        print_locations(stderr);
        return kExitFailed;
    }
    // Cannot throw: Failed has returned above, and on_event() stores no third type.
    const auto& f = std::get<event::Finished>(*final_);
    // The file cut off by the end of the input is reported only in the final list.
    for (const ExtractedFile& file : f.files) {
        if (!listed_.contains(file.name)) {
            print_file(file.name, file.size, file.truncated, file.confirmations);
        }
    }
    // These files are shown but enter neither the file count nor the truncated count below, which
    // cover f.files alone.
    for (const ExtractedFile& file : f.earlier_incomplete) {
        std::fprintf(out, "%10s  %s  (partial, left by an earlier run)\n",
                     human_size(file.size).c_str(), file.name.c_str());
    }
    std::uint64_t truncated = 0;
    std::uint64_t confirmed = 0;
    for (const ExtractedFile& file : f.files) {
        truncated += file.truncated;
        // A missing count is taken as 0. Of three files, one truncated and two complete with
        // counts 2 and 1, this counts one as confirmed.
        confirmed += !file.truncated && file.confirmations.value_or(0) >= 2;
    }
    std::string repaired =
        repaired_ > 0 ? ", " + std::to_string(repaired_) + " repaired from several copies" : "";
    // Where one recording ends and the next begins the counter jumps; that is no damage.
    const std::string joins =
        f.source_joins == 0 ? "" : ", " + std::to_string(f.source_joins) + " where recordings join";
    // Repair mode: how many complete files more than one copy vouches for, now that every
    // repeat was compared.
    if (confirmed > 0) {
        // Appended to the repaired text because both share one %s inside the parentheses of the
        // summary's first line.
        repaired += ", " + std::to_string(confirmed) + " confirmed by two or more copies";
    }
    // The arguments must keep the order of the format string. The casts make each 64-bit counter
    // match %llu on platforms where its type is unsigned long.
    std::fprintf(out,
                 "\n%zu files (%llu truncated%s), %llu repeats skipped, %llu promoted\n"
                 "recoveries: %llu resyncs, %llu false markers, %llu damaged names, "
                 "%llu rejected headers\n"
                 "read %s in %llu packets (%llu on the service), %llu continuity errors, "
                 "%llu flagged by the receiver%s\n"
                 "end state: %s\n",
                 f.files.size(), static_cast<unsigned long long>(truncated), repaired.c_str(),
                 static_cast<unsigned long long>(f.skipped_repeats),
                 static_cast<unsigned long long>(f.promotions),
                 static_cast<unsigned long long>(f.resync_count),
                 static_cast<unsigned long long>(f.false_positive_magics),
                 static_cast<unsigned long long>(f.damaged_names),
                 static_cast<unsigned long long>(f.rejected_headers),
                 human_size(f.total_bytes_read).c_str(),
                 static_cast<unsigned long long>(f.total_packets),
                 static_cast<unsigned long long>(f.matched_pid_packets),
                 static_cast<unsigned long long>(f.cc_discontinuities),
                 static_cast<unsigned long long>(f.transport_errors), joins.c_str(),
                 std::string(end_state_text(f.end_state)).c_str());
    for (const std::string& source : f.not_recordings) {
        std::fprintf(out, "%s is not a transport-stream recording\n", source.c_str());
    }
    for (const std::string& source : f.empty_sources) {
        // Both formats take exactly one string, so the choice between them does not affect the
        // argument.
        std::fprintf(out,
                     live_sources_.contains(source) ? "%s: received no data\n" : "%s is empty\n",
                     source.c_str());
    }
    print_input(out, input, idle, f.end_state == EndState::kCancelled);
    // The status is held back until the locations are printed, since the help text promises them
    // at the end of the summary.
    const int status = print_outcome(out, f, truncated);
    print_locations(out);
    return status;
}

// Prints the outcome line and returns the exit status for it. These pairs have to agree with the
// exit status table in the command's help text.
int ExtractView::print_outcome(std::FILE* out, const event::Finished& f,
                               std::uint64_t truncated) const {
    switch (f.outcome) {
        case RunOutcome::kComplete:
            std::fputs("outcome: complete, every file is whole\n", out);
            return kExitOk;
        case RunOutcome::kIncomplete:
            // truncated is the caller's count over the same f.files, so the two numbers belong
            // together, as in "1 of 3 files is incomplete".
            std::fprintf(out, "outcome: finished with problems, %llu of %zu files %s incomplete\n",
                         static_cast<unsigned long long>(truncated), f.files.size(),
                         truncated == 1 ? "is" : "are");
            return kExitIncomplete;
        case RunOutcome::kNoFiles:
            std::fputs("outcome: no broadcast files were found\n", out);
            return kExitNoFiles;
        case RunOutcome::kNotRecording:
            std::fputs("outcome: not a transport-stream recording\n", out);
            return kExitNotRecording;
        case RunOutcome::kEmpty:
            // The wording speaks of missing data only if every source without data was live. One
            // silent UDP source together with one empty file gives "a recording is empty".
            std::fputs(std::all_of(f.empty_sources.begin(), f.empty_sources.end(),
                                   [&](const std::string& s) { return live_sources_.contains(s); })
                           ? "outcome: no data was received\n"
                           : "outcome: a recording is empty\n",
                       out);
            // Shares its status with kNotRecording, so only the text tells the two apart.
            return kExitNotRecording;
        case RunOutcome::kCancelled:
            std::fputs("outcome: cancelled\n", out);
            return kExitCancelled;
    }
    // Reached only when the outcome matches none of the cases above.
    return kExitFailed;
}

void ExtractView::print_input(std::FILE* out, const InputReport& input,
                              std::chrono::milliseconds idle, bool cancelled) const {
    // Input that was not live gets no lines here.
    if (!input.live) return;
    // Tested first, so for a cancelled run input.end is not looked at.
    if (cancelled) {
        std::fprintf(out, "input: cancelled while reading live input\n");
    } else if (final_ && std::holds_alternative<event::Finished>(*final_)) {
        // Only a finished run gets a reason; a failed one has already printed its own message.
        switch (input.end) {
            case InputEnd::kEnd:
                std::fprintf(out, "input: the stream ended\n");
                break;
            case InputEnd::kIdle:
                // The cast drops fractions of a second, which loses nothing for a value set with
                // --idle, as that is read in whole seconds.
                std::fprintf(out, "input: stopped after %lld s without new data\n",
                             static_cast<long long>(
                                 std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
                break;
            case InputEnd::kTruncated:
                std::fprintf(out,
                             "input: stopped because the recording was truncated (it became "
                             "shorter than what was read of it)\n");
                break;
            case InputEnd::kReplaced:
                std::fprintf(out,
                             "input: stopped because the recording was replaced (its name no "
                             "longer names the file that was read: removed, renamed or "
                             "another file put there)\n");
                break;
        }
    }
    // Independent of the branches above, so cancelled and failed runs show the UDP counters as
    // well.
    if (input.udp) {
        const UdpInputStats& u = *input.udp;
        // The closing hint appears only if the granted buffer is smaller than the wanted one;
        // otherwise the last %s is empty.
        std::fprintf(
            out,
            "udp: %llu datagrams (%llu with RTP), %llu dropped by the kernel, %llu "
            "missing in the RTP sequence, %llu late, %llu repeated, %llu put back in order, "
            "%llu not a transport stream\n"
            "udp: receive buffer %s granted (%s asked)%s\n",
            static_cast<unsigned long long>(u.datagrams),
            static_cast<unsigned long long>(u.rtp_datagrams),
            static_cast<unsigned long long>(u.kernel_drops),
            static_cast<unsigned long long>(u.rtp_lost), static_cast<unsigned long long>(u.late),
            static_cast<unsigned long long>(u.duplicates),
            static_cast<unsigned long long>(u.reordered),
            static_cast<unsigned long long>(u.foreign), human_size(u.granted_buffer).c_str(),
            human_size(UdpReceiver::kWantedBuffer).c_str(),
            u.granted_buffer < UdpReceiver::kWantedBuffer
                ? ": raise net.core.rmem_max, or run with CAP_NET_ADMIN, for more"
                : "");
    }
}

void ExtractView::print_locations(std::FILE* out) const {
    // A failed run has no report; a report or log that could not be written is said so.
    std::error_code ec;
    if (report_announced_) {
        // The overload with an error code returns false instead of throwing, so a path that cannot
        // be examined is also shown as "not written".
        const bool written = std::filesystem::is_regular_file(report_path_, ec);
        std::fprintf(out, "report:      %s%s\n",
                     written ? "" : "not written: ", path_text(report_path_).c_str());
    }
    // Looked up on disk at the end and printed in either case, so the user learns the path even if
    // there is no log there.
    const bool logged = std::filesystem::is_regular_file(log_path_, ec);
    std::fprintf(out, "session log: %s%s\n",
                 logged ? "" : "not written: ", path_text(log_path_).c_str());
}

}  // namespace halvex::cli
