// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every fuzz target of ours needs: a loud stop on a broken invariant and helpers to lay
// out and read its sandbox folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvex::fuzz {

// The name the target reports its findings under; each target defines it.
extern const char* const kTargetName;

// Stops the run with `what`, so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kTargetName, what.c_str());
    std::abort();
}

inline void write_all(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        fail("cannot write " + path.string());
    }
}

// `size` bytes of the file at `path` from `offset`, fewer at its end.
inline std::string read_range(const std::filesystem::path& path, std::uint64_t offset,
                              std::uint64_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
        fail("cannot read " + path.string());
    }
    std::string out(size, '\0');
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

}  // namespace halvex::fuzz
