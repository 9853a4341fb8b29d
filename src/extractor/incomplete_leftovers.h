// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <vector>

#include "extractor/extraction_event.h"

namespace halvex {

// The files of an output folder (its subfolders too) that an earlier run left incomplete
// and that `this_run` does not list: those with a repair state beside them that still
// describes them (see repair_state.h). Each is given by its display name ("/" between
// folders), its size on disk, truncated, and the byte ranges it still lacks; sorted by name.
// They look whole from outside (full size, zero bytes in their holes), so every list of the
// folder's files names them. Best effort: what cannot be read is passed over.
std::vector<ExtractedFile> incomplete_leftovers(const std::filesystem::path& output_dir,
                                                const std::vector<ExtractedFile>& this_run);

}  // namespace halvex
