// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/first_output_error.h"

#include <utility>

namespace halvex {

// Words and keeps the first output error of a run: `record` builds the message from the failed
// operation, the display name and the cause's text, and `take` hands the error over, leaving none
// behind.
std::string output_error_text(std::string_view operation, std::string_view display_name,
                              std::string_view system_text) {
    std::string text = "Could not ";
    text += operation;
    text += " for \"";
    text += display_name;
    text += "\": ";
    text += system_text;
    text += " \u2014 check free disk space and permissions";
    return text;
}

void FirstOutputError::record(std::string_view operation, std::string_view display_name,
                              const Error& cause) {
    // Tests the flag and not `error_`, which is empty again after `take`; a later error would then
    // count as the first.
    if (recorded_) return;
    recorded_ = true;
    Error error;
    error.message = output_error_text(operation, display_name, cause.message);
    error.code = cause.code;
    error.operation = std::string(operation);
    error.path = output_dir_ / std::filesystem::path(display_name);
    error.tag = cause.tag;
    error_ = std::move(error);
}

std::optional<Error> FirstOutputError::take() {
    // The exchange empties `error_`; a plain move would leave the optional engaged with a
    // moved-from error.
    return std::exchange(error_, std::nullopt);
}

}  // namespace halvex
