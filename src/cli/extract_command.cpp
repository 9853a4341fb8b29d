#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/extract_view.h"
#include "extractor/extraction_worker.h"

namespace halvex::cli {

namespace {

constexpr char kHelp[] =
    "Usage: halvex extract --output DIR [--repair | --no-repair] [--jsonl] SOURCE...\n\n"
    "Reads the recordings SOURCE... in order as one stream and rebuilds the broadcast files\n"
    "in DIR. Ctrl-C cancels: the file being received is kept as a truncated file.\n\n"
    "Damaged files are repaired from all their copies in the recording: bytes go only where\n"
    "they belong, and a file that stays incomplete is written at its full size with zero\n"
    "bytes where data is missing (the report lists those ranges).\n\n"
    "  -o, --output DIR  the output folder (created if missing)\n"
    "      --no-repair   keep the better of two copies instead of repairing: each copy is\n"
    "                    received on its own, and one that lost data is cut short there\n"
    "      --repair      repair damaged files from all their copies (the default)\n"
    "      --jsonl       print every event as a JSON line on stdout, and nothing else there\n"
    "  -h, --help        show this help\n\n"
    "Every run appends its events as JSON lines to a session log \"session-<ms>.jsonl\" in the\n"
    "log folder, $XDG_STATE_HOME/" HALVEX_PRODUCT_NAME
    "/logs (default ~/.local/state/...; the newest\n"
    "30 sessions are kept). A finished run also writes its report\n"
    "\"halvex-extraction-report.json\" into DIR, with a copy beside the log; 'halvex report\n"
    "DIR' shows it. The summary ends with where both are.\n\n"
    "Exit status, by what the run amounts to (the same outcome as the \"finished\" event's):\n"
    "  0    every file is complete\n"
    "  1    the run failed (an input or output error; no report)\n"
    "  2    usage error\n"
    "  3    finished with problems: some files are incomplete\n"
    "  4    no broadcast files were found in the recordings\n"
    "  5    a SOURCE is not a transport-stream recording (empty, or no packets in it)\n"
    "  130  cancelled (Ctrl-C or SIGTERM)\n";

// The worker of the running command, for the signal handler (lock-free, so safe there).
std::atomic<ExtractionWorker*> g_worker = nullptr;

extern "C" void on_interrupt(int) {
    if (ExtractionWorker* worker = g_worker.load()) worker->cancel();
}

}  // namespace

int extract_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    std::optional<std::string> output;
    bool jsonl = false;
    ExtractionOptions options;
    std::vector<std::string> sources;
    while (reader.more()) {
        if (reader.option("--help") || reader.option("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--output") || reader.option("-o")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("extract", v.error());
            output = *v;
        } else if (reader.option("--repair")) {
            options.repair = true;
        } else if (reader.option("--no-repair")) {
            options.repair = false;
        } else if (reader.option("--jsonl")) {
            jsonl = true;
        } else if (Result<void> r = reader.positional(sources); !r) {
            return usage_error("extract", r.error());
        }
    }
    if (!output) return usage_error("extract", "--output DIR is required");
    if (sources.empty()) return usage_error("extract", "no SOURCE given");

    ExtractView view(jsonl, isatty(STDERR_FILENO) != 0);
    ExtractionWorker worker;
    Result<void> started = worker.start(sources, *output, view.dispatcher(), options);
    if (!started) {
        std::fprintf(stderr, "halvex extract: %s\n", started.error().c_str());
        return kExitFailed;
    }
    // Ctrl-C and SIGTERM cancel the session the way the app's cancel button does.
    g_worker = &worker;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    worker.wait();
    g_worker = nullptr;
    return view.finish();
}

}  // namespace halvex::cli
