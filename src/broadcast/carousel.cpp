// SPDX-License-Identifier: GPL-3.0-or-later
#include "broadcast/carousel.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "broadcast/broadcast_record.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

// Turns paths into a list of files and writes those files as consecutive records. The list from
// collect_carousel_files fixes both the sending order and the broadcast names. write_carousel then
// sends each header, body and stuffing chunk through one payload function, which feeds either a
// TsPacker or the output file directly. The packer keeps bytes back, so it has to be finished
// before the output is closed and the totals are read.
Result<std::vector<CarouselFile>> collect_carousel_files(const std::vector<std::string>& paths) {
    std::vector<CarouselFile> files;
    for (const std::string& text : paths) {
        const std::filesystem::path root(text);
        std::error_code ec;
        if (std::filesystem::is_directory(root, ec)) {
            std::vector<CarouselFile> found;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                // A failed type check leaves the entry out, and the next increment resets ec, so
                // the test after the loop sees failures of the walk itself.
                if (it->is_regular_file(ec)) {
                    found.push_back(
                        {it->path(), it->path().lexically_relative(root).generic_string()});
                }
            }
            if (ec) return Error{text + ": " + os_error_text(ec.value())};
            // Directory iteration has no fixed order, so sorting makes the sequence repeatable. It
            // compares characters, which puts "a.txt" before "a/b.txt". Each folder is sorted
            // apart, keeping the order of the arguments.
            std::sort(found.begin(), found.end(),
                      [](const CarouselFile& a, const CarouselFile& b) { return a.name < b.name; });
            files.insert(files.end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(root, ec)) {
            files.push_back({root, root.filename().string()});
        } else {
            // A path that exists but is of another kind, such as a FIFO, leaves ec clear and gets
            // the fixed text.
            return Error{text + ": " + (ec ? os_error_text(ec.value()) : "not a file or folder")};
        }
    }
    return files;
}

Result<CarouselWritten> write_carousel(const std::vector<CarouselFile>& files,
                                       const CarouselOptions& options,
                                       const std::filesystem::path& output) {
    const std::string output_text = output.string();
    // The output is truncated before any input is opened, so a later input error leaves a partial
    // file behind.
    Result<FileHandle> out = FileHandle::open_write(output, O_CREAT | O_TRUNC);
    if (!out) return Error{output_text + ": " + out.error()};
    std::optional<TsPacker> packer;
    if (!options.raw) {
        packer.emplace(options.stream,
                       [&](std::span<const std::uint8_t> block) { return out->write_all(block); });
    }
    std::uint64_t raw_written = 0;
    // The raw payload goes straight to the file: bodies and stuffing come in large chunks.
    auto payload = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        if (packer) return packer->payload(bytes);
        raw_written += bytes.size();
        return out->write_all(bytes);
    };
    auto output_error = [&](const std::string& error) { return Error{output_text + ": " + error}; };

    constexpr std::size_t kChunk = 4 * 1024 * 1024;
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    for (std::uint64_t r = 0; r < options.repeats; ++r) {
        for (const CarouselFile& file : files) {
            const std::string path_text = file.path.string();
            Result<FileHandle> in = FileHandle::open_read(file.path);
            if (!in) return Error{path_text + ": " + in.error()};
            // The header precedes the body, so the size read here is a promise that the copy loop
            // below must meet exactly.
            Result<std::uint64_t> size = in->size();
            if (!size) return Error{path_text + ": " + size.error()};
            Result<std::string> name = encode_name(file.name, options.name_encoding);
            if (!name) return Error{file.name + ": " + name.error()};
            const std::string header = record_header(*name, *size, options.double_magic);
            if (Result<void> w =
                    payload({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});
                !w) {
                return output_error(w.error());
            }
            std::uint64_t left = *size;
            while (left > 0) {
                Result<std::size_t> got = in->read_some({chunk.get(), kChunk});
                if (!got) return Error{path_text + ": " + got.error()};
                if (*got == 0) return Error{path_text + ": the file shrank while it was read"};
                // A file that grew is cut at the announced size: with 10 bytes left and 25 read,
                // 10 are sent. Extra bytes would be taken for the start of the next record.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(*got, left));
                if (Result<void> w = payload({chunk.get(), take}); !w)
                    return output_error(w.error());
                left -= take;
            }
        }
    }
    // The read buffer is reused, since no body is needed any more. Stuffing of 10 MiB goes out as
    // 4, 4 and 2 MiB, once, after the last repeat.
    std::fill(chunk.get(), chunk.get() + kChunk, std::uint8_t{0xFF});
    for (std::uint64_t stuffing = options.stuffing; stuffing > 0;) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(stuffing, kChunk));
        if (Result<void> w = payload({chunk.get(), take}); !w) return output_error(w.error());
        stuffing -= take;
    }
    if (packer) {
        if (Result<void> w = packer->finish(); !w) return output_error(w.error());
    }
    if (Result<void> c = out->close(); !c) return output_error(c.error());
    if (!packer) return CarouselWritten{raw_written, 0};
    return CarouselWritten{packer->bytes_written(), packer->service_packets()};
}

}  // namespace halvex
