#pragma once

// What every fuzz target of ours needs: a loud stop on a broken invariant and a helper to lay
// out its sandbox folder.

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

}  // namespace halvex::fuzz
