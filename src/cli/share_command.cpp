// SPDX-License-Identifier: GPL-3.0-or-later
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/qr_terminal.h"
#include "main/core/qr_image.h"
#include "platform/utf8.h"
#include "wifi_share/share_server.h"

namespace halvex::cli {

namespace {

// Runs one folder share in the foreground, from the arguments to the closing message. The
// arguments and the folder are checked first, then the stop signals are blocked, and only then
// does the server start, in a slot that the later state queries and the stop use too. The calling
// thread then alternates between waiting for a signal and reporting guesses; when the wait ends it
// reports once more and stops the server.
constexpr char kHelp[] =
    "Usage: halvex share [OPTIONS] DIR\n\n"
    "Shares the files under DIR with phones on the local network: serves the download page\n"
    "on the first free port from 8080 to 8084 until Ctrl-C, prints its address and draws it\n"
    "as a QR code. Only requests that carry the address's token are answered; an address\n"
    "that tries 10 wrong tokens within a minute is refused for a minute, and wrong tokens\n"
    "are limited in total too. Guessing, when seen, is reported every few seconds.\n\n"
    "  --address IPV4    listen on and announce this local IPv4 address instead of the\n"
    "                    address of the interface with the default route (e.g. 127.0.0.1)\n"
    "  --no-qr           do not draw the QR code\n"
    "  -h, --help        show this help\n";

// How often at most a line about guessing is printed.
constexpr std::chrono::seconds kGuessingReportEvery{5};

}  // namespace

int share_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    std::optional<std::string> address;
    bool draw_qr = true;
    std::vector<std::string> folders;
    while (reader.more()) {
        if (reader.option("--help") || reader.option("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--address")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("share", v.error());
            address = *v;
        } else if (reader.option("--no-qr")) {
            draw_qr = false;
        } else if (Result<void> r = reader.positional(folders); !r) {
            return usage_error("share", r.error());
        }
    }
    // Counted after the loop because options may follow the folder; no folder and two folders are
    // both refused here.
    if (folders.size() != 1) return usage_error("share", "give exactly one folder DIR");
    const std::filesystem::path folder(folders.front());
    std::error_code ec;
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // gives false and ends in the same message.
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "halvex share: %s is not a folder\n", path_text(folder).c_str());
        return kExitFailed;
    }

    // The signals are taken with sigwaitinfo below; blocking them before the server starts
    // keeps them off the server's threads, which inherit this mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // A stop signal that arrives while the server is starting stays pending, and the first wait
    // below takes it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ShareOptions options;
    if (address) options.local_address = [a = *address] { return std::optional<std::string>(a); };
    ShareSlot slot;
    const ShareStart start = start_share_server(slot, folder, options);
    const WifiShareState& state = start.state;
    if (!state.running || !state.url) {
        std::fprintf(stderr, "halvex share: Server did not start: %s\n", start.failure.c_str());
        return kExitFailed;
    }

    std::printf("Sharing %s\nOpen on a phone on the same network:\n  %s\n",
                path_text(folder).c_str(), state.url->c_str());
    // A QR code that cannot be made is only reported, since the address printed above is enough to
    // go on sharing.
    if (draw_qr) {
        Result<QrModules> modules = qr_modules(*state.url);
        if (modules) {
            std::printf("\n%s\n", render_qr_text(*modules, isatty(STDOUT_FILENO) != 0).c_str());
        } else {
            std::fprintf(stderr, "halvex share: %s\n", modules.error().c_str());
        }
    }
    std::printf("Press Ctrl-C to stop sharing.\n");
    // Stdout is fully buffered when it goes to a pipe or a file, so without this the address could
    // stay unseen while the loop runs.
    std::fflush(stdout);

    // Nothing else can end the share: wait for a stop signal, and say every few seconds
    // when wrong links were tried since the last line that said so.
    GuessingSummary told;
    // Set one interval back, so the first report does not have to wait for the interval to pass.
    auto last_told = std::chrono::steady_clock::now() - kGuessingReportEvery;
    // Prints only when the number of tries has changed, and `at_end` lifts the time limit but not
    // that condition. After a line at second 0, tries made at second 2 stay unreported until the
    // first tick at second 5 or later.
    const auto tell_guessing = [&](bool at_end) {
        const std::optional<GuessingSummary> now = get_wifi_share_state(slot).guessing;
        if (!now || now->tries == told.tries) return;
        const auto clock = std::chrono::steady_clock::now();
        if (!at_end && clock - last_told < kGuessingReportEvery) return;
        std::printf("%s%s\n", guessing_text(*now).c_str(),
                    now->locked_out ? " (refused for now)" : "");
        std::fflush(stdout);
        // Updated only after printing, so tries passed over by the time limit still count as new
        // at a later call.
        told = *now;
        last_told = clock;
    };
    const timespec tick{1, 0};
    while (true) {
        const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
        if (signal > 0) break;
        // A timeout gives EAGAIN and an unrelated signal's handler EINTR; both go on to the
        // report. Any other error ends the loop, which would otherwise spin without waiting.
        if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
        tell_guessing(false);
    }
    // Tells of tries that the time limit held back, read from the slot before the share in it is
    // stopped.
    tell_guessing(true);
    stop_wifi_share(slot);
    std::printf("Sharing stopped.\n");
    return kExitOk;
}

}  // namespace halvex::cli
