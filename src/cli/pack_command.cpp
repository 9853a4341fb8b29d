#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/pack/name_encoding.h"
#include "cli/pack/ts_packer.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex::cli {

namespace {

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
    "      --double-magic       write the record marker twice before each header\n"
    "      --name-encoding ENC  utf8 (default), utf8-bom, utf16le, utf16be, windows-1256\n"
    "      --stuffing SIZE      after the carousel, SIZE more service bytes without records\n"
    "                           (K, M, G suffixes)\n"
    "Seeded damage:\n"
    "      --seed N             seed of the damage and filler data (default 1)\n"
    "      --lose P             drop each service packet with probability P\n"
    "      --duplicate P        send each service packet twice with probability P\n"
    "      --corrupt P          destroy the sync byte of each service packet with probability P\n"
    "      --garbage N          N random bytes before the first packet\n";

struct Input {
    std::filesystem::path path;
    std::string name;  // relative name, "/" between folders
};

Result<std::vector<Input>> collect_inputs(const std::vector<std::string>& paths) {
    std::vector<Input> inputs;
    for (const std::string& text : paths) {
        const std::filesystem::path root(text);
        std::error_code ec;
        if (std::filesystem::is_directory(root, ec)) {
            std::vector<Input> found;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec)) {
                    found.push_back(
                        {it->path(), it->path().lexically_relative(root).generic_string()});
                }
            }
            if (ec) return Error{text + ": " + os_error_text(ec.value())};
            std::sort(found.begin(), found.end(),
                      [](const Input& a, const Input& b) { return a.name < b.name; });
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(root, ec)) {
            inputs.push_back({root, root.filename().string()});
        } else {
            return Error{text + ": " + (ec ? os_error_text(ec.value()) : "not a file or folder")};
        }
    }
    return inputs;
}

}  // namespace

int pack_command(std::vector<std::string> args) {
    ArgReader reader(std::move(args));
    PackOptions options;
    std::string output;
    std::uint64_t repeats = 1, stuffing = 0;
    bool double_magic = false;
    NameEncoding encoding = NameEncoding::kUtf8;
    std::vector<std::string> paths;

    auto number = [&](std::uint64_t& into, bool suffix) -> Result<void> {
        Result<std::string> v = reader.value();
        if (!v) return Error{v.error()};
        Result<std::uint64_t> n = parse_number(*v, suffix);
        if (!n) return Error{n.error()};
        into = *n;
        return {};
    };
    auto fraction = [&](double& into) -> Result<void> {
        Result<std::string> v = reader.value();
        if (!v) return Error{v.error()};
        Result<double> f = parse_fraction(*v);
        if (!f) return Error{f.error()};
        into = *f;
        return {};
    };

    while (reader.more()) {
        Result<void> ok;
        std::uint64_t n = 0;
        if (reader.option("--help") || reader.option("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (reader.option("--output") || reader.option("-o")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("pack", v.error());
            output = *v;
        } else if (reader.option("--packet-size")) {
            ok = number(n, false);
            if (ok && n != 188 && n != 192 && n != 204)
                ok = Error{"--packet-size must be 188, 192 or 204"};
            options.packet_size = n;
        } else if (reader.option("--pid")) {
            ok = number(n, false);
            if (ok && n > 0x1FFE) ok = Error{"--pid must be below 0x1FFF"};
            options.pid = static_cast<std::uint16_t>(n);
        } else if (reader.option("--repeat")) {
            ok = number(repeats, false);
        } else if (reader.option("--filler")) {
            ok = number(n, false);
            options.filler = static_cast<unsigned>(n);
        } else if (reader.option("--pes")) {
            options.pes = true;
        } else if (reader.option("--ac3")) {
            options.ac3 = true;
        } else if (reader.option("--double-magic")) {
            double_magic = true;
        } else if (reader.option("--name-encoding")) {
            Result<std::string> v = reader.value();
            if (!v) return usage_error("pack", v.error());
            Result<NameEncoding> e = parse_name_encoding(*v);
            if (!e) return usage_error("pack", e.error());
            encoding = *e;
        } else if (reader.option("--stuffing")) {
            ok = number(stuffing, true);
        } else if (reader.option("--seed")) {
            ok = number(options.seed, false);
        } else if (reader.option("--lose")) {
            ok = fraction(options.lose);
        } else if (reader.option("--duplicate")) {
            ok = fraction(options.duplicate);
        } else if (reader.option("--corrupt")) {
            ok = fraction(options.corrupt);
        } else if (reader.option("--garbage")) {
            ok = number(n, true);
            options.garbage = n;
        } else {
            ok = reader.positional(paths);
        }
        if (!ok) return usage_error("pack", ok.error());
    }
    if (output.empty()) return usage_error("pack", "--output FILE is required");
    if (paths.empty() && stuffing == 0) return usage_error("pack", "no PATH given");

    Result<std::vector<Input>> inputs = collect_inputs(paths);
    if (!inputs) {
        std::fprintf(stderr, "halvex pack: %s\n", inputs.error().c_str());
        return kExitFailed;
    }
    Result<FileHandle> out = FileHandle::open_write(output, O_CREAT | O_TRUNC);
    if (!out) {
        std::fprintf(stderr, "halvex pack: %s: %s\n", output.c_str(), out.error().c_str());
        return kExitFailed;
    }
    TsPacker packer(options,
                    [&](std::span<const std::uint8_t> block) { return out->write_all(block); });

    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "halvex pack: %s\n", message.c_str());
        return kExitFailed;
    };
    constexpr std::size_t kChunk = 4 * 1024 * 1024;
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    for (std::uint64_t r = 0; r < repeats; ++r) {
        for (const Input& input : *inputs) {
            Result<FileHandle> in = FileHandle::open_read(input.path);
            if (!in) return fail(input.path.string() + ": " + in.error());
            Result<std::uint64_t> size = in->size();
            if (!size) return fail(input.path.string() + ": " + size.error());
            Result<std::string> name = encode_name(input.name, encoding);
            if (!name) return fail(input.name + ": " + name.error());
            if (Result<void> w = packer.payload(record_header(*name, *size, double_magic)); !w) {
                return fail(output + ": " + w.error());
            }
            std::uint64_t left = *size;
            while (left > 0) {
                Result<std::size_t> got = in->read_some({chunk.get(), kChunk});
                if (!got) return fail(input.path.string() + ": " + got.error());
                if (*got == 0)
                    return fail(input.path.string() + ": the file shrank while it was read");
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(*got, left));
                if (Result<void> w = packer.payload({chunk.get(), take}); !w)
                    return fail(output + ": " + w.error());
                left -= take;
            }
        }
    }
    std::fill(chunk.get(), chunk.get() + kChunk, std::uint8_t{0xFF});
    while (stuffing > 0) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(stuffing, kChunk));
        if (Result<void> w = packer.payload({chunk.get(), take}); !w)
            return fail(output + ": " + w.error());
        stuffing -= take;
    }
    if (Result<void> w = packer.finish(); !w) return fail(output + ": " + w.error());
    if (Result<void> c = out->close(); !c) return fail(output + ": " + c.error());
    std::fprintf(stderr,
                 "halvex pack: wrote %llu bytes (%zu files x %llu, %llu service packets) to %s\n",
                 static_cast<unsigned long long>(packer.bytes_written()), inputs->size(),
                 static_cast<unsigned long long>(repeats),
                 static_cast<unsigned long long>(packer.service_packets()), output.c_str());
    return kExitOk;
}

}  // namespace halvex::cli
