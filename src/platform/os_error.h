#pragma once

#include <string>

namespace halvex {

// The text of an operating-system error as every message of the program shows it:
// the system's own message, then " (os error ", the code in decimal and ")".
// Example: os_error_text(ENOENT) == "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text(errno), with errno read at the call.
std::string last_os_error_text();

}  // namespace halvex
