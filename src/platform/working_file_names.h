// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace halvex {

// The endings of the files an extraction keeps beside the output files for its own work:
// a file being received is "<name>.halvex-part" until it is in place, a file that a repair
// run left incomplete has "<name>.halvex-repair" beside it, what a later run needs to go on
// with it, and a file written whole before it replaces another (the report) is
// "<name>.halvex-tmp" until it is renamed over it. None of them is for anyone else: the
// share neither lists nor serves them.
inline constexpr std::string_view kPartSuffix = ".halvex-part";
inline constexpr std::string_view kRepairStateSuffix = ".halvex-repair";
inline constexpr std::string_view kTempSuffix = ".halvex-tmp";

// True when `file_name` (a last path component) is one of the working files above.
inline bool is_working_file_name(std::string_view file_name) {
    return file_name.ends_with(kPartSuffix) || file_name.ends_with(kRepairStateSuffix) ||
           file_name.ends_with(kTempSuffix);
}

}  // namespace halvex
