// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"

namespace {

// Dispatches the first command-line argument to a subcommand through one table of names, functions
// and summaries. The help text is printed from the same table, so an entry added there becomes
// callable and listed at once. Help and version requests are answered before the table is
// searched, and what the chosen function returns becomes the exit status of the process.
struct Subcommand {
    std::string_view name;
    int (*run)(std::vector<std::string>);
    std::string_view summary;
};

constexpr Subcommand kSubcommands[] = {
    {"extract", halvex::cli::extract_command, "rebuild the broadcast files of recordings"},
    {"pack", halvex::cli::pack_command, "write a transport stream that broadcasts files"},
    {"report", halvex::cli::report_command, "show the report of the last extraction into a folder"},
    {"share", halvex::cli::share_command, "share a folder with phones on the local network"},
    {"qr", halvex::cli::qr_command, "draw a text as a QR code, or write it as a PNG"},
};

void print_help() {
    std::printf(
        "halvex %s: rebuilds the files of a file-casting service from transport-stream "
        "recordings\n\n"
        "Usage: halvex COMMAND [OPTIONS]\n\nCommands:\n",
        HALVEX_VERSION);
    for (const Subcommand& s : kSubcommands) {
        // A string_view need not end in a null byte, so its length goes along as the precision,
        // which `%.*s` takes as an int.
        std::printf("  %-10.*s %.*s\n", static_cast<int>(s.name.size()), s.name.data(),
                    static_cast<int>(s.summary.size()), s.summary.data());
    }
    std::printf("\nRun 'halvex COMMAND --help' for the options of a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_help();
        return halvex::cli::kExitUsage;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help();
        return halvex::cli::kExitOk;
    }
    if (name == "--version") {
        std::printf("halvex %s\n", HALVEX_VERSION);
        return halvex::cli::kExitOk;
    }
    for (const Subcommand& s : kSubcommands) {
        // With argc at least 2 here, `halvex pack` alone passes an empty vector.
        if (s.name == name) return s.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "halvex: unknown command '%s'\nRun 'halvex --help' for the list.\n",
                 argv[1]);
    return halvex::cli::kExitUsage;
}
