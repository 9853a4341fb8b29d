// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// The text of an operating-system error as every message of the program shows it:
// the system's own message, then " (os error ", the code in decimal and ")".
// Example: os_error_text(ENOENT) == "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text(errno), with errno read at the call.
std::string last_os_error_text();

// The error of a failed system call: its text is os_error_text(code) alone (the operation
// and the path are kept beside it, not written into it).
Error os_error(int code, std::string_view operation = {}, const std::filesystem::path& path = {});

// os_error(errno, operation, path), with errno read at the call.
Error last_os_error(std::string_view operation = {}, const std::filesystem::path& path = {});

// The symbolic name of an errno value, e.g. "ENOSPC"; "E" and the number in decimal for a
// value the system has no name for, and "" for 0.
std::string errno_name(int code);

// The stable code of an error, for a program to recognise it: the errno's name for a
// system error ("EACCES"), else the error's own tag ("NO_HANDLER"), else "".
std::string error_code(const Error& error);

}  // namespace halvex
