#include "extractor/first_output_error.h"

#include <utility>

namespace halvex {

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
                              std::string_view system_text) {
    if (recorded_) return;
    recorded_ = true;
    text_ = output_error_text(operation, display_name, system_text);
}

std::optional<std::string> FirstOutputError::take() {
    return std::exchange(text_, std::nullopt);
}

}  // namespace halvex
