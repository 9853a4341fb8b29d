// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace halvex {

// Whether files can be written in `folder`, found by doing it: a probe file of one byte is
// created beside what is there (never over an existing entry) and removed again. Fails with
// the system's error and its cause, the path being `folder` itself: ENOENT or ENOTDIR when
// it is no folder, EACCES or EPERM without permission, EROFS on a read-only file system,
// ENOSPC or EDQUOT when not even one byte fits.
Result<void> check_writable_folder(const std::filesystem::path& folder);

}  // namespace halvex
