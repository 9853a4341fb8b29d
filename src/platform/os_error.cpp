// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace halvex {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

Error os_error(int code, std::string_view operation, const std::filesystem::path& path) {
    return Error{os_error_text(code), code, std::string(operation), path};
}

Error last_os_error(std::string_view operation, const std::filesystem::path& path) {
    // Read before anything (an allocation) can change it.
    const int code = errno;
    return os_error(code, operation, path);
}

std::string errno_name(int code) {
    if (code == 0) return {};
    // glibc's own table of the names; null for a value it does not know.
    if (const char* name = strerrorname_np(code)) return name;
    return "E" + std::to_string(code);
}

std::string error_code(const Error& error) {
    return error.code != 0 ? errno_name(error.code) : error.tag;
}

}  // namespace halvex
