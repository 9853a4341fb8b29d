// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <string>
#include <vector>

#include "broadcast/carousel.h"
#include "cli/cli_args.h"
#include "cli/commands.h"

namespace halvex::cli {

namespace {

// Turns the command line into one CarouselOptions, whose `stream` member holds the packet and
// damage settings, then gathers the input files and writes them as a carousel. Options are parsed
// in a single loop with one shared error exit; the checks that involve several options follow it,
// since options may come in any order. Nothing is collected or written until all of these checks
// have passed. Messages about the result go to stderr, and only the help text goes to stdout.
constexpr char kHelp[] =
    "Usage: halvex pack --output FILE [OPTIONS] PATH...\n\n"
    "Writes a transport stream that broadcasts the files PATH... (a folder's files under their\n"
    "relative paths) as records on the service PID, as a carousel, with a PAT and a PMT.\n\n"
    "  -o, --output FILE        the recording to write\n"
    "      --packet-size N      188 (default), 192 or 204\n"
    "      --pid PID            the service PID (default 0x1982)\n"
    "      --repeat N           broadcast the carousel N times (default 1)\n"
    "      --filler N           N packets of another PID after each service packet\n"
    "      --pes                carry the service in private_stream_1 PES packets\n"
    "      --ac3                ... each with an AC-3 sync frame header after the PES header\n"
    "      --pes-size N         carry the service in private_stream_1 PES packets with a PTS,\n"
    "                           N payload bytes each (up to 65,527), over several packets\n"
    "      --pcr-every K        a PCR in the adaptation field of every K-th service packet\n"
    "      --adaptation P       give each service packet an adaptation field of random length\n"
    "                           with probability P\n"
    "      --adaptation-max N   ... of 1 to N bytes (default 48, at most 183); with --pes-size,\n"
    "                           a long one pushes the PES header into the next packet\n"
    "      --double-magic       write the record marker twice before each header\n"
    "      --name-encoding ENC  utf8 (default), utf8-bom, utf16le, utf16be, windows-1256\n"
    "      --stuffing SIZE      after the carousel, SIZE more service bytes without records\n"
    "                           (K, M, G suffixes)\n"
    "      --raw                write the service payload alone (the records one after another),\n"
    "                           without transport-stream packets, e.g. to mux it with other\n"
    "                           tools; the packet options and seeded damage do not apply\n"
    "Seeded damage:\n"
    "      --seed N             seed of the damage and filler data (default 1)\n"
    "      --lose P             drop each service packet with probability P\n"
    "      --duplicate P        send each service packet twice with probability P\n"
    "      --corrupt P          destroy the sync byte of each service packet with probability P\n"
    "      --flag P             deliver each service packet with probability P as a receiver\n"
    "                           that could not correct it does: transport_error_indicator set,\n"
    "                           one to three payload bits flipped\n"
    "      --flip-bits P        invert 1 to 3 payload bits of each service packet with\n"
    "                           probability P, unflagged (the packet is otherwise intact)\n"
    "      --burst P            lose 1 to 40 service packets in a row from each one with\n"
    "                           probability P\n"
    "      --cut P              lose 16, 32 or 48 service packets in a row from each one with\n"
    "                           probability P (the continuity counter shows nothing)\n"
    "      --reorder P          deliver each service packet after the next one with\n"
    "                           probability P\n"
    "      --garbage N          N random bytes before the first packet\n";

}  // namespace

// Returns kExitOk after a written stream or the help text, kExitFailed when collecting or writing
// fails, and the status of usage_error for a bad command line. `options` is a reference into
// `carousel`, so what is set through it reaches write_carousel without a copy.
int pack_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    CarouselOptions carousel;
    PackOptions& options = carousel.stream;
    std::string output;
    std::vector<std::string> paths;

    // Reads the value of the option just matched and parses it. `into` is assigned only on
    // success, so a failed parse leaves the previous value there. `suffix` is on for the sizes
    // --pes-size, --stuffing and --garbage and off for plain counts and identifiers.
    auto number = [&](std::uint64_t& into, bool suffix) -> Result<void> {
        Result<std::string> v = reader.value();
        if (!v) return Error{v.error()};
        Result<std::uint64_t> n = parse_number(*v, suffix);
        if (!n) return Error{n.error()};
        into = *n;
        return {};
    };
    // The counterpart of `number` for the options that take a probability; it too leaves `into`
    // alone on failure.
    auto fraction = [&](double& into) -> Result<void> {
        Result<std::string> v = reader.value();
        if (!v) return Error{v.error()};
        Result<double> f = parse_fraction(*v);
        if (!f) return Error{f.error()};
        into = *f;
        return {};
    };

    // Each pass handles one option or one path. `ok` and `n` are declared inside the loop so that
    // each pass starts with success and zero; a flag without a value, such as --raw, then gets
    // through the check at the bottom without touching `ok`.
    while (reader.more()) {
        Result<void> ok;
        std::uint64_t n = 0;
        if (reader.option("--help") || reader.option("-h")) {
            // Help ends the run as soon as it is reached, even if --output is still missing; a
            // mistake earlier on the line is reported first.
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--output") || reader.option("-o")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("pack", v.error());
            output = *v;
        } else if (reader.option("--packet-size")) {
            ok = number(n, false);
            // Testing `ok` first keeps the parse error: `n` is still 0 after a failed parse, and
            // the range message would otherwise replace it. The other range checks follow the same
            // pattern.
            if (ok && n != 188 && n != 192 && n != 204)
                ok = Error{"--packet-size must be 188, 192 or 204"};
            // This runs for a rejected number too, but the error check at the end of the pass
            // returns before the options are used.
            options.packet_size = n;
        } else if (reader.option("--pid")) {
            ok = number(n, false);
            // The limit is tested on the 64-bit number, before it is narrowed: 0x11982 would
            // otherwise be cut to 0x1982 and pass for a valid PID. 0x1FFF is the PID of null
            // packets in a transport stream, so 0x1FFE is the highest accepted.
            if (ok && n > 0x1FFE) ok = Error{"--pid must be below 0x1FFF"};
            options.pid = static_cast<std::uint16_t>(n);
        } else if (reader.option("--repeat")) {
            ok = number(carousel.repeats, false);
        } else if (reader.option("--filler")) {
            ok = number(n, false);
            options.filler = static_cast<unsigned>(n);
        } else if (reader.option("--pes")) {
            options.pes = true;
        } else if (reader.option("--ac3")) {
            options.ac3 = true;
        } else if (reader.option("--pes-size")) {
            ok = number(n, true);
            // The PES length field has 16 bits and also counts the 3 header bytes after it and the
            // 5 bytes of the PTS, hence 65535 - 8 = 65527. Zero is refused because a `pes_size` of
            // 0 stands for the option not being given, as the check against --ac3 below relies on.
            if (ok && (n == 0 || n > 65527)) ok = Error{"--pes-size must be 1 to 65527"};
            options.pes_size = n;
        } else if (reader.option("--pcr-every")) {
            ok = number(n, false);
            // Checked before the cast to unsigned, so a number too large for that type cannot wrap
            // into the accepted range.
            if (ok && (n == 0 || n > 1000000)) ok = Error{"--pcr-every must be 1 to 1000000"};
            options.pcr_every = static_cast<unsigned>(n);
        } else if (reader.option("--adaptation")) {
            ok = fraction(options.adaptation);
        } else if (reader.option("--adaptation-max")) {
            ok = number(n, false);
            // A 188-byte packet has 184 bytes after its 4-byte header, and 183 stays one below
            // that.
            if (ok && (n == 0 || n > 183)) ok = Error{"--adaptation-max must be 1 to 183"};
            options.adaptation_max = n;
        } else if (reader.option("--double-magic")) {
            carousel.double_magic = true;
        } else if (reader.option("--name-encoding")) {
            Result<std::string> v = reader.value();
            // Returns directly instead of going through `ok`, which carries no value; the text is
            // still needed to look up the encoding.
            if (!v) return usage_error("pack", v.error());
            Result<NameEncoding> e = parse_name_encoding(*v);
            if (!e) return usage_error("pack", e.error());
            carousel.name_encoding = *e;
        } else if (reader.option("--raw")) {
            carousel.raw = true;
        } else if (reader.option("--stuffing")) {
            ok = number(carousel.stuffing, true);
        } else if (reader.option("--seed")) {
            ok = number(options.seed, false);
        } else if (reader.option("--lose")) {
            ok = fraction(options.lose);
        } else if (reader.option("--duplicate")) {
            ok = fraction(options.duplicate);
        } else if (reader.option("--corrupt")) {
            ok = fraction(options.corrupt);
        } else if (reader.option("--flag")) {
            ok = fraction(options.flag);
        } else if (reader.option("--flip-bits")) {
            ok = fraction(options.flip_bits);
        } else if (reader.option("--burst")) {
            ok = fraction(options.burst);
        } else if (reader.option("--cut")) {
            ok = fraction(options.cut);
        } else if (reader.option("--reorder")) {
            ok = fraction(options.reorder);
        } else if (reader.option("--garbage")) {
            ok = number(n, true);
            options.garbage = n;
        } else {
            // This has to stay the last branch: it receives whatever no option above has claimed,
            // and its error is reported like that of an option.
            ok = reader.positional(paths);
        }
        // The shared exit for errors kept in `ok`. A new option has to store its failure there or
        // return by itself, or the failure is lost when the next pass begins.
        if (!ok) return usage_error("pack", ok.error());
    }
    if (output.empty()) return usage_error("pack", "--output FILE is required");
    if (options.ac3 && options.pes_size > 0) {
        return usage_error("pack", "--ac3 and --pes-size cannot be combined");
    }
    // Stuffing alone is enough to write a stream, so `--stuffing 1M` without a PATH is accepted;
    // with neither there would be nothing to broadcast.
    if (paths.empty() && carousel.stuffing == 0) return usage_error("pack", "no PATH given");

    // Files are collected before write_carousel is given the output path, so a PATH that cannot be
    // collected ends the run before any writing is asked for.
    Result<std::vector<CarouselFile>> files = collect_carousel_files(paths);
    if (!files) {
        std::fprintf(stderr, "halvex pack: %s\n", files.error().c_str());
        return kExitFailed;
    }
    Result<CarouselWritten> written = write_carousel(*files, carousel, output);
    if (!written) {
        std::fprintf(stderr, "halvex pack: %s\n", written.error().c_str());
        return kExitFailed;
    }
    // Raw output has no transport-stream packets, so its message leaves out the service packet
    // count. In both messages the file count is that of one round: 3 files with --repeat 2 show as
    // "3 files x 2".
    if (carousel.raw) {
        std::fprintf(stderr, "halvex pack: wrote %llu payload bytes (%zu files x %llu) to %s\n",
                     static_cast<unsigned long long>(written->bytes), files->size(),
                     static_cast<unsigned long long>(carousel.repeats), output.c_str());
        return kExitOk;
    }
    std::fprintf(stderr,
                 "halvex pack: wrote %llu bytes (%zu files x %llu, %llu service packets) to %s\n",
                 static_cast<unsigned long long>(written->bytes), files->size(),
                 static_cast<unsigned long long>(carousel.repeats),
                 static_cast<unsigned long long>(written->service_packets), output.c_str());
    return kExitOk;
}

}  // namespace halvex::cli
