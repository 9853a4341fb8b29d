// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/qr_terminal.h"
#include "main/core/qr_image.h"
#include "platform/file_handle.h"

namespace halvex::cli {

namespace {

// Encodes one text as a QR code and either draws it on stdout or writes it as a PNG, depending on
// whether an output file was named. Arguments that no option claims are gathered as texts and
// counted after the loop. Encoding and file errors go to stderr with kExitFailed, while a bad
// command line ends in usage_error.
constexpr char kHelp[] =
    "Usage: halvex qr [OPTIONS] TEXT\n\n"
    "Encodes TEXT as the QR code of the share page (level M, smallest version): with --output\n"
    "as the PNG picture the application shows, else drawn in the terminal.\n\n"
    "  -o, --output FILE   write the picture to FILE as an RGBA PNG\n"
    "  -h, --help          show this help\n";

}  // namespace

int qr_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    std::optional<std::string> output;
    std::vector<std::string> texts;
    while (reader.more()) {
        if (reader.option("--help") || reader.option("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--output") || reader.option("-o")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("qr", v.error());
            output = *v;
        } else if (Result<void> r = reader.positional(texts); !r) {
            return usage_error("qr", r.error());
        }
    }
    if (texts.size() != 1) return usage_error("qr", "give exactly one TEXT");

    if (!output) {
        Result<QrModules> modules = qr_modules(texts.front());
        if (!modules) {
            std::fprintf(stderr, "halvex qr: %s\n", modules.error().c_str());
            return kExitFailed;
        }
        // Colour sequences are sent only to a terminal; a pipe or a file gets plain characters.
        std::fputs(render_qr_text(*modules, isatty(STDOUT_FILENO) != 0).c_str(), stdout);
        return kExitOk;
    }

    // The picture is made before the file is opened, because O_TRUNC empties an existing file: a
    // text that cannot be encoded leaves the old picture as it was.
    Result<std::vector<std::uint8_t>> png = qr_png(texts.front());
    if (!png) {
        std::fprintf(stderr, "halvex qr: %s\n", png.error().c_str());
        return kExitFailed;
    }
    Result<FileHandle> file = FileHandle::open_write(*output, O_CREAT | O_TRUNC);
    // Errors of opening, writing and closing end up in one result and one message. Closing is
    // checked as well, since a file system may report a failed write only then.
    Result<void> written = file ? file->write_all(*png) : Result<void>(Error{file.error()});
    if (written) written = file->close();
    if (!written) {
        std::fprintf(stderr, "halvex qr: could not write %s: %s\n", output->c_str(),
                     written.error().c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace halvex::cli
