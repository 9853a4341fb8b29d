#pragma once

#include <string_view>

namespace halvex {

// The endings of the files an extraction keeps beside the output files for its own work:
// a file being received is "<name>.halvex-part" until it is in place, and a file that a
// repair run left incomplete has "<name>.halvex-repair" beside it, what a later run needs
// to go on with it. The share leaves the latter out of its listing.
inline constexpr std::string_view kPartSuffix = ".halvex-part";
inline constexpr std::string_view kRepairStateSuffix = ".halvex-repair";

}  // namespace halvex
