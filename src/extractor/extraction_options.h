// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace halvex {

// How a session treats damage and live input. The one place where its defaults are set:
// the session, the record parser and the output store take it as it is given.
struct ExtractionOptions {
    // Rebuild files across the copies of the carousel: bytes go only where they belong,
    // and a file any of whose bytes no copy delivered is written with holes (see
    // OutputStore). Off, each copy is received on its own and the better of two copies is
    // kept (the best-copy rule).
    bool repair = true;
    // Read the last source, when it is a recording file, as it grows (see SourceOrigin).
    bool follow = false;
    // How long a live source (a followed file, a stream, UDP) waits for data before it
    // ends; 0 for no limit.
    std::chrono::milliseconds idle = std::chrono::seconds(30);
};

}  // namespace halvex
