// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/source_origin.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/udp_address.h"

namespace halvex {

// Each path goes through the tests in order and takes the first kind that matches. stat() follows
// symbolic links, so a link to a FIFO is a stream too, and when it fails the kind stays kFile.
std::vector<SourceOrigin> SourceOrigin::of(const std::vector<std::filesystem::path>& sources,
                                           bool follow) {
    std::vector<SourceOrigin> out;
    out.reserve(sources.size());
    for (const std::filesystem::path& path : sources) {
        SourceOrigin origin{Kind::kFile, path};
        struct stat st {};
        // The text is tested before the file system, so a file really called "-" has to be given
        // as "./-".
        if (path == "-") {
            origin.kind = Kind::kStdin;
        } else if (UdpAddress::names_udp(path.native())) {
            origin.kind = Kind::kUdp;
        } else if (::stat(path.c_str(), &st) == 0 &&
                   (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            origin.kind = Kind::kStream;
        }
        out.push_back(std::move(origin));
    }
    // With follow, two recordings become kFile and kFollowedFile, while a FIFO in last place stays
    // kStream.
    if (follow && !out.empty() && out.back().kind == Kind::kFile) {
        out.back().kind = Kind::kFollowedFile;
    }
    return out;
}

bool any_live(const std::vector<SourceOrigin>& origins) {
    return std::any_of(origins.begin(), origins.end(),
                       [](const SourceOrigin& s) { return s.live(); });
}

}  // namespace halvex
