#include "cli/extract_view.h"

#include <cstdio>
#include <filesystem>

#include "cli/cli_args.h"

namespace halvex::cli {

std::string human_size(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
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

DispatcherFactory ExtractView::dispatcher() {
    return forward_events_to([this](const ExtractionEvent& e) { on_event(e); });
}

void ExtractView::on_event(const ExtractionEvent& e) {
    if (jsonl_) {
        std::string line = to_json(e);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (const auto* opened = std::get_if<event::SourceOpened>(&e)) {
        current_source_ = std::filesystem::path(opened->path).filename().string();
    } else if (const auto* p = std::get_if<event::Progress>(&e)) {
        draw_progress(*p);
    } else if (const auto* done = std::get_if<event::FileCompleted>(&e)) {
        print_file(done->name, done->size, done->truncated);
    } else if (std::holds_alternative<event::Finished>(e) || std::holds_alternative<event::Failed>(e)) {
        final_ = e;
    }
}

void ExtractView::draw_progress(const event::Progress& p) {
    if (!progress_bar_) return;
    constexpr int kWidth = 30;
    const double clamped = p.percent < 0 ? 0 : (p.percent > 100 ? 100 : p.percent);
    const int full = static_cast<int>(clamped / 100 * kWidth);
    std::string bar(static_cast<std::size_t>(full), '#');
    bar.append(static_cast<std::size_t>(kWidth - full), '-');
    std::fprintf(stderr, "\r[%s] %5.1f%%  %s / %s  %.1f MB/s  %s\x1b[K", bar.c_str(), p.percent,
                 human_size(p.bytes_read).c_str(), human_size(p.total_bytes).c_str(), p.mbps,
                 current_source_.c_str());
    std::fflush(stderr);
    bar_drawn_ = true;
}

void ExtractView::clear_progress() {
    if (!bar_drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    bar_drawn_ = false;
}

void ExtractView::print_file(const std::string& name, std::uint64_t size, bool truncated) {
    clear_progress();
    std::fprintf(text_out(), "%10s  %s%s\n", human_size(size).c_str(), name.c_str(),
                 truncated ? "  (partial)" : "");
    listed_.insert(name);
}

int ExtractView::finish() {
    clear_progress();
    std::FILE* out = text_out();
    if (!final_) {
        std::fprintf(stderr, "halvex extract: the session ended without a final event\n");
        return kExitFailed;
    }
    if (const auto* failed = std::get_if<event::Failed>(&*final_)) {
        std::fprintf(stderr, "halvex extract: failed: %s\n", failed->message.c_str());
        return kExitFailed;
    }
    const auto& f = std::get<event::Finished>(*final_);
    // The file cut off by the end of the input is reported only in the final list.
    for (const ExtractedFile& file : f.files) {
        if (!listed_.contains(file.name)) print_file(file.name, file.size, file.truncated);
    }
    std::uint64_t truncated = 0;
    for (const ExtractedFile& file : f.files) truncated += file.truncated;
    std::fprintf(out,
                 "\n%zu files (%llu truncated), %llu repeats skipped, %llu promoted\n"
                 "recoveries: %llu resyncs, %llu false markers, %llu damaged names, "
                 "%llu rejected headers\n"
                 "read %s in %llu packets (%llu on the service), %llu continuity errors\n"
                 "end state: %s\n",
                 f.files.size(), static_cast<unsigned long long>(truncated),
                 static_cast<unsigned long long>(f.skipped_repeats),
                 static_cast<unsigned long long>(f.promotions),
                 static_cast<unsigned long long>(f.resync_count),
                 static_cast<unsigned long long>(f.false_positive_magics),
                 static_cast<unsigned long long>(f.damaged_names),
                 static_cast<unsigned long long>(f.rejected_headers),
                 human_size(f.total_bytes_read).c_str(),
                 static_cast<unsigned long long>(f.total_packets),
                 static_cast<unsigned long long>(f.matched_pid_packets),
                 static_cast<unsigned long long>(f.cc_discontinuities), f.end_state.c_str());
    return kExitOk;
}

}  // namespace halvex::cli
