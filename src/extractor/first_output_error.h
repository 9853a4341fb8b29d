// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// The text of an output error, which ends a run: "Could not " + `operation` + " for " +
// the display name in double quotation marks + ": " + the system's text + " — check free
// disk space and permissions".
std::string output_error_text(std::string_view operation, std::string_view display_name,
                              std::string_view system_text);

// The first output error of a session: the output store and the copies it writes record
// into one. Later errors never replace it, even after it was taken. The error keeps the
// code of its cause, and its path is the output file's (the output folder joined with the
// display name), so that the user is told which file could not be written where.
class FirstOutputError {
  public:
    explicit FirstOutputError(std::filesystem::path output_dir = {})
        : output_dir_(std::move(output_dir)) {}

    // Records "Could not <operation> for "<display_name>": <cause's text> — …", once.
    void record(std::string_view operation, std::string_view display_name, const Error& cause);
    const std::optional<Error>& error() const { return error_; }
    std::optional<Error> take();

  private:
    std::filesystem::path output_dir_;
    std::optional<Error> error_;
    bool recorded_ = false;
};

}  // namespace halvex
