// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "broadcast/name_encoding.h"
#include "broadcast/ts_packer.h"
#include "platform/result.h"

namespace halvex {

// A broadcast carousel: files sent one after another as records, the whole list `repeats`
// times, then `stuffing` bytes of 0xFF that hold no record.
struct CarouselOptions {
    PackOptions stream;
    // The service payload alone (the records as they follow each other in the service's
    // packets), for muxing with other tools; `stream` is then not used.
    bool raw = false;
    std::uint64_t repeats = 1;
    std::uint64_t stuffing = 0;
    bool double_magic = false;  // the record magic twice before each header
    NameEncoding name_encoding = NameEncoding::kUtf8;
};

// One file of the carousel and the name it is broadcast under.
struct CarouselFile {
    std::filesystem::path path;
    std::string name;  // relative name, "/" between folders
};

// The files named by `paths`, in order: a file under its own name, a folder's files (found
// recursively, sorted by name) under their paths relative to the folder. Fails with the
// path and the system's text, or "not a file or folder".
Result<std::vector<CarouselFile>> collect_carousel_files(const std::vector<std::string>& paths);

struct CarouselWritten {
    std::uint64_t bytes = 0;
    std::uint64_t service_packets = 0;  // 0 for the raw payload
};

// Writes the carousel of `files` as a transport stream, or as the raw service payload, to
// `output` (created or truncated).
// Fails with the path concerned, ": " and what went wrong.
Result<CarouselWritten> write_carousel(const std::vector<CarouselFile>& files,
                                       const CarouselOptions& options,
                                       const std::filesystem::path& output);

}  // namespace halvex
