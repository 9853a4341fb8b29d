// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/incomplete_leftovers.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_set>

#include "extractor/repair_state.h"
#include "platform/utf8.h"
#include "platform/working_file_names.h"

namespace halvex {

// Walks the output folder for repair states, derives from each the name of the file it belongs to,
// and lists that file with its missing ranges unless this run already lists it or its state does
// not load. If the folder cannot be opened, the list is empty.
std::vector<ExtractedFile> incomplete_leftovers(const std::filesystem::path& output_dir,
                                                const std::vector<ExtractedFile>& this_run) {
    std::unordered_set<std::string> listed;
    for (const ExtractedFile& file : this_run) listed.insert(file.name);

    std::vector<ExtractedFile> leftovers;
    std::error_code ec;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    std::filesystem::recursive_directory_iterator it(output_dir, options, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::string file_name = path.filename().native();
        // A name that is only the suffix would leave an empty file name once the suffix is cut
        // off.
        if (!file_name.ends_with(kRepairStateSuffix) || file_name == kRepairStateSuffix) continue;
        // Kept apart from `ec`, which ends the whole walk: an entry whose kind cannot be read is
        // merely skipped.
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) continue;
        std::filesystem::path final_path = path;
        final_path.replace_filename(
            file_name.substr(0, file_name.size() - kRepairStateSuffix.size()));
        // Relative to the output folder and with "/" between folders, the form in which the names
        // of `this_run` are compared.
        std::string name = path_text(final_path.lexically_relative(output_dir).generic_string());
        if (listed.contains(name)) continue;
        const std::optional<RepairState> state = load_repair_state(final_path);
        if (!state) continue;
        // The holes are what `held` leaves open: of 1000 declared bytes with 0 to 400 and 600 to
        // 1000 held, the range 400 to 600 is missing.
        leftovers.push_back(ExtractedFile{std::move(name), state->declared_size, true,
                                          state->held.missing_within(0, state->declared_size)});
    }
    // Directory iteration has no specified order, so the list would otherwise vary between runs.
    std::sort(leftovers.begin(), leftovers.end(),
              [](const ExtractedFile& a, const ExtractedFile& b) { return a.name < b.name; });
    return leftovers;
}

}  // namespace halvex
