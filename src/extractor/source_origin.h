// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <vector>

namespace halvex {

// What one source of a session is, read from its text when the session starts:
// - "-": standard input, read as a stream;
// - "udp://...": a transport stream received over UDP (see UdpAddress);
// - a path to a FIFO or a character device (a tuner's dvr device): a stream;
// - any other path: a recording file, read to its end, or, for the last source when the
//   session follows, read as it grows.
// A stream, a UDP source and a followed file are live: their length is not known ahead,
// and reading them waits for data.
struct SourceOrigin {
    enum class Kind { kFile, kFollowedFile, kStdin, kStream, kUdp };

    Kind kind = Kind::kFile;
    std::filesystem::path path;  // as given, also "-" and the UDP address

    bool live() const { return kind != Kind::kFile; }

    // One origin per source, in order. A path that cannot be looked at is a file (opening it
    // reports the error), and so is a folder (which opening refuses).
    static std::vector<SourceOrigin> of(const std::vector<std::filesystem::path>& sources,
                                        bool follow);
};

// Whether any of `origins` is live.
bool any_live(const std::vector<SourceOrigin>& origins);

}  // namespace halvex
