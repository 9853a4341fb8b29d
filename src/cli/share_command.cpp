#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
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

constexpr char kHelp[] =
    "Usage: halvex share [OPTIONS] DIR\n\n"
    "Shares the files under DIR with phones on the local network: serves the download page\n"
    "on the first free port from 8080 to 8084 until Ctrl-C, prints its address and draws it\n"
    "as a QR code. Only requests that carry the address's token are answered.\n\n"
    "  --address IPV4    listen on and announce this local IPv4 address instead of the\n"
    "                    address of the interface with the default route (e.g. 127.0.0.1)\n"
    "  --no-qr           do not draw the QR code\n"
    "  -h, --help        show this help\n";

// How long a stop waits for the server to close its connections before the program ends.
constexpr std::chrono::milliseconds kStopWait{3000};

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
    if (folders.size() != 1) return usage_error("share", "give exactly one folder DIR");
    const std::filesystem::path folder(folders.front());
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "halvex share: %s is not a folder\n", path_text(folder).c_str());
        return kExitFailed;
    }

    // The signals are taken with sigtimedwait below; blocking them before the server starts
    // keeps them off the server's threads, which inherit this mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ShareOptions options;
    if (address) options.local_address = [a = *address] { return std::optional<std::string>(a); };
    ShareFlags flags;
    const WifiShareState state = start_wifi_share(flags, folder, options);
    if (!state.running || !state.url) {
        const std::string where = address ? " on " + *address : std::string();
        std::fprintf(stderr, "halvex share: Server did not start (no free port from %u to %u%s)\n",
                     unsigned{kFirstSharePort}, unsigned{kLastSharePort}, where.c_str());
        return kExitFailed;
    }

    std::printf("Sharing %s\nOpen on a phone on the same network:\n  %s\n",
                path_text(folder).c_str(), state.url->c_str());
    if (draw_qr) {
        Result<QrModules> modules = qr_modules(*state.url);
        if (modules) {
            std::printf("\n%s\n", render_qr_text(*modules, isatty(STDOUT_FILENO) != 0).c_str());
        } else {
            std::fprintf(stderr, "halvex share: %s\n", modules.error().c_str());
        }
    }
    std::printf("Press Ctrl-C to stop sharing.\n");
    std::fflush(stdout);

    int status = kExitOk;
    const timespec poll_interval{0, 300'000'000};
    while (true) {
        const int signal = sigtimedwait(&stop_signals, nullptr, &poll_interval);
        if (signal > 0) break;
        if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
        if (!get_wifi_share_state(flags).running) {
            std::fprintf(stderr, "halvex share: the server stopped\n");
            status = kExitFailed;
            break;
        }
    }
    stop_wifi_share_and_wait(flags, kStopWait);
    std::printf("Sharing stopped.\n");
    return status;
}

}  // namespace halvex::cli
