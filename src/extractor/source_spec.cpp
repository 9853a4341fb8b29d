/*
 * Pairs each source path with a kind, without opening the source. The path's text decides first,
 * and stat() is asked only about paths that are neither "-" nor a UDP address. Once all are
 * sorted, a plain file in last place may become a followed one, and any_live() then works from the
 * kinds alone.
 */
#include "extractor/source_spec.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/udp_address.h"

namespace halvex {

std::vector<SourceSpec> SourceSpec::of(const std::vector<std::filesystem::path>& sources,
                                       bool follow) {
    std::vector<SourceSpec> out;
    out.reserve(sources.size());
    for (const std::filesystem::path& path : sources) {
        SourceSpec spec{Kind::kFile, path};
        struct stat st {};
        if (path == "-") {
            spec.kind = Kind::kStdin;
        } else if (UdpAddress::names_udp(path.native())) {
            spec.kind = Kind::kUdp;
        } else if (::stat(path.c_str(), &st) == 0 &&
                   (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            spec.kind = Kind::kStream;
        }
        out.push_back(std::move(spec));
    }
    // back() needs a non-empty list, hence the test before it.
    if (follow && !out.empty() && out.back().kind == Kind::kFile) {
        out.back().kind = Kind::kFollowedFile;
    }
    return out;
}

bool any_live(const std::vector<SourceSpec>& specs) {
    return std::any_of(specs.begin(), specs.end(), [](const SourceSpec& s) { return s.live(); });
}

}  // namespace halvex
