#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// The text of an output error, which ends a run: "Could not " + `operation` + " for " +
// the display name in double quotation marks + ": " + the system's text + " — check free
// disk space and permissions".
std::string output_error_text(std::string_view operation, std::string_view display_name,
                              std::string_view system_text);

// The first output error of a session, as output_error_text words it: the output store and
// the copies it writes record into one. Later errors never replace it, even after it was
// taken.
class FirstOutputError {
  public:
    void record(std::string_view operation, std::string_view display_name,
                std::string_view system_text);
    const std::optional<std::string>& text() const { return text_; }
    std::optional<std::string> take();

  private:
    std::optional<std::string> text_;
    bool recorded_ = false;
};

}  // namespace halvex
