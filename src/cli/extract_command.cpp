// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/extract_view.h"
#include "extractor/extraction_worker.h"
#include "extractor/source_origin.h"
#include "platform/udp_address.h"

namespace halvex::cli {

namespace {

// Runs one extraction from the command line. The arguments are parsed and checked first, and bad
// ones end the command with the usage status before a session exists. Then an ExtractionWorker
// reads the sources while its events go to an ExtractView, which prints them and turns the end of
// the session into the exit status. Signals reach the worker through g_worker, so the order
// matters: SIGINT and SIGTERM stay blocked until the worker runs and both the pointer and the
// handler are set.
constexpr char kHelp[] =
    "Usage: halvex extract --output DIR [--repair | --no-repair] [--follow] [--idle SECONDS]\n"
    "                      [--jsonl] SOURCE...\n\n"
    "Reads the recordings SOURCE... in order as one stream and rebuilds the broadcast files\n"
    "in DIR. Ctrl-C cancels: the file being received is kept as a truncated file.\n\n"
    "Damaged files are repaired from all their copies in the recording: bytes go only where\n"
    "they belong, and a file that stays incomplete is written at its full size with zero\n"
    "bytes where data is missing (the report lists those ranges).\n\n"
    "A SOURCE is a recording file, or live input, read as it comes:\n"
    "  -                      standard input\n"
    "  a FIFO or a device     a stream, e.g. a tuner's dvr device that another tool tuned\n"
    "  udp://[SOURCE@]GROUP:PORT[?interface=NAME]\n"
    "                         a transport stream over UDP (plain or RTP): joins the multicast\n"
    "                         GROUP (only from SOURCE when given; on interface NAME), or\n"
    "                         listens on PORT of this machine's address GROUP (0.0.0.0: all);\n"
    "                         rtp://... is the same. Datagrams that arrive out of order or\n"
    "                         twice are put back in order or dropped\n"
    "Each file is renamed into place as soon as it is complete. A stream ends when its\n"
    "writer closes it; UDP input only by Ctrl-C or --idle.\n\n"
    "  -o, --output DIR      the output folder (created if missing)\n"
    "      --no-repair       keep the better of two copies instead of repairing: each copy\n"
    "                        is received on its own, and one that lost data is cut short\n"
    "      --repair          repair damaged files from all their copies (the default)\n"
    "  -f, --follow          read the last SOURCE, a recording still being written, as it\n"
    "                        grows; stop when it is truncated or replaced, or by --idle\n"
    "      --idle SECONDS    end live input that brought no data for SECONDS (default 30;\n"
    "                        0: wait for ever)\n"
    "      --jsonl           print every event as a JSON line on stdout, and nothing else\n"
    "                        there\n"
    "  -h, --help            show this help\n\n"
    "With live input the total is unknown: the progress shows the bytes read and the rate,\n"
    "and the events' total_bytes and percent are 0. The summary says how the input ended\n"
    "and, for UDP, the receive buffer granted and the datagrams lost.\n\n"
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
    "  5    a SOURCE is empty, received no data (live input), or is not a\n"
    "       transport-stream recording (no packets in it)\n"
    "  130  cancelled (Ctrl-C or SIGTERM)\n";

// The worker of the running command, for the signal handler (lock-free, so safe there).
std::atomic<ExtractionWorker*> g_worker = nullptr;

extern "C" void on_interrupt(int) {
    // The handler stays installed after the command has cleared g_worker, so a null pointer is a
    // normal case here and the signal is then ignored.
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
        // Help acts as soon as it is reached: a mistake in an earlier argument is reported
        // instead, and later arguments are not looked at.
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
            // --repair and --no-repair set the same field, so the last one given wins.
            options.repair = false;
        } else if (reader.option("--follow") || reader.option("-f")) {
            options.follow = true;
        } else if (reader.option("--idle")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("extract", v.error());
            Result<std::uint64_t> seconds = parse_number(*v);
            // The limit is 31536000 seconds, one year of 365 days. The failed parse has to be
            // tested first, because *seconds has a value only on success.
            if (!seconds || *seconds > 24 * 3600 * 365) {
                return usage_error("extract", "--idle needs a number of seconds, not " + *v);
            }
            options.idle = std::chrono::seconds(*seconds);
        } else if (reader.option("--jsonl")) {
            jsonl = true;
        } else if (Result<void> r = reader.positional(sources); !r) {
            // This branch has to stay last: positional() refuses an argument that starts with a
            // dash, so an option tested after it would be reported as unknown.
            return usage_error("extract", r.error());
        }
    }
    if (!output) return usage_error("extract", "--output DIR is required");
    if (sources.empty()) return usage_error("extract", "no SOURCE given");
    if (std::count(sources.begin(), sources.end(), "-") > 1) {
        return usage_error("extract", "standard input (-) can be read only once");
    }
    for (const std::string& source : sources) {
        // Only UDP addresses are checked at this point; other sources go on to the worker as they
        // are.
        if (!UdpAddress::names_udp(source)) continue;
        if (Result<UdpAddress> address = UdpAddress::parse(source); !address) {
            return usage_error("extract", address.error());
        }
    }

    ExtractView view(jsonl, isatty(STDERR_FILENO) != 0);
    // The loop below pairs origins[i] with sources[i], so it relies on the origins coming back in
    // the order of the sources.
    const std::vector<SourceOrigin> origins =
        SourceOrigin::of({sources.begin(), sources.end()}, options.follow);
    std::set<std::string> live;
    for (std::size_t i = 0; i < origins.size(); ++i) {
        if (origins[i].live()) live.insert(sources[i]);
    }
    // The view needs this set only at the end, to say "received no data" of a live source and "is
    // empty" of a file.
    view.set_live_sources(std::move(live));
    // Ctrl-C and SIGTERM cancel the session the way the app's cancel button does. They wait
    // (blocked, also in the worker's threads) until the handler knows the worker.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // A signal that comes while blocked is not lost but stays pending until the mask is lifted.
    // Threads inherit the mask in force when they are created, so this has to come before start().
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    // Declared after the view and so destroyed before it: the dispatcher given to start() calls
    // back into the view.
    ExtractionWorker worker;
    Result<void> started = worker.start(sources, *output, view.dispatcher(), options);
    if (!started) {
        // No handler is installed yet, so a Ctrl-C that was pending takes its default action here
        // and ends the process.
        pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
        std::fprintf(stderr, "halvex extract: %s\n", started.error().c_str());
        return kExitFailed;
    }
    // Set before the signals are unblocked. If Ctrl-C was pressed during start(), the handler runs
    // at the unblocking below, finds the worker and cancels it; with a null pointer that request
    // would be dropped.
    g_worker = &worker;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
    // The session has to be over before finish(), which reads what the events left in the view.
    worker.wait();
    // Cleared while the worker still exists, so that a later signal does not reach a destroyed
    // object.
    g_worker = nullptr;
    // The idle time is passed along only for the text that says why live input stopped.
    return view.finish(worker.input_report(), options.idle);
}

}  // namespace halvex::cli
