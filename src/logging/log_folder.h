// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace halvex {

// How many session logs (with their report copies) pruning keeps.
inline constexpr std::size_t kKeptSessionLogs = 30;

// The per-user folder of session logs and report copies, evaluated from the environment
// at each call (a variable counts as set when it is not empty):
//   LOCALAPPDATA/P/logs, else USERPROFILE/AppData/Local/P/logs, else XDG_STATE_HOME/P/logs
//   (only an absolute XDG_STATE_HOME counts), else HOME/.local/state/P/logs, else
//   <temporary folder>/P/logs, where P is the product's name (kProductName).
// The first two keep the Windows rule working where those variables are set; a Linux user
// normally gets the XDG state folder, because the shared temporary folder is readable by
// others and emptied at boot.
std::filesystem::path log_folder();

// Creates `folder` with every missing parent, each new folder for the current user only
// (mode 0700; existing folders keep their mode). Fails with the system's error text when
// a component cannot be created or is not a folder.
Result<void> create_log_folder(const std::filesystem::path& folder);

// The log folder as text (invalid UTF-8 replaced by U+FFFD), created first; fails with
// the system's error text when it cannot be created.
Result<std::string> get_diagnostic_log_dir();

// Keeps the kKeptSessionLogs newest "session-*.jsonl" files of `folder` (by modification
// time, newest first; equal times keep the listing order) and deletes every older one
// together with its "<stem>.report.json". Nothing else is touched. Every failure (listing,
// reading a time, deleting) is ignored.
void prune_logs(const std::filesystem::path& folder);

}  // namespace halvex
