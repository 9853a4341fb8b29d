// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "platform/result.h"

namespace halvex {

// A part file open for reading and writing at offsets: the output store's file seam. Every
// byte of every copy, in both modes, goes to disk through it, and the store buffers on its
// own, so every write is one large block. Tests put failing files in its place.
class PartFile {
  public:
    virtual ~PartFile() = default;
    // Writes all of `bytes` at `offset`.
    virtual Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Fills `buffer` from `offset`; fewer bytes only at the end of the file.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    virtual Result<std::uint64_t> size() = 0;
    // Cuts the file, or extends it with zero bytes.
    virtual Result<void> resize(std::uint64_t size) = 0;
    // Makes [offset, offset + length) zero bytes, as a hole where the file system has them;
    // the size stays.
    virtual Result<void> zero(std::uint64_t offset, std::uint64_t length) = 0;
    // Commits the written bytes to disk (fsync).
    virtual Result<void> sync() = 0;
    // Closes the file and reports the error the system gives.
    virtual Result<void> close() = 0;
};

// How a part file is opened: created (a regular file of that name is emptied) for a file's
// first copy, or reopened as it is for a later copy or to finish it.
enum class PartOpen { kCreate, kReopen };

// Opens the part file at `path` for reading and writing; fails (instead of following it)
// when `path` is a symbolic link. Fails with the system's error text.
using PartFileOpener = std::function<Result<std::unique_ptr<PartFile>>(
    const std::filesystem::path& path, PartOpen how)>;

// The opener of real files.
Result<std::unique_ptr<PartFile>> open_part_file(const std::filesystem::path& path, PartOpen how);

// Renames a finished part file to its final name, replacing a file there atomically. The
// store's other seam: tests put a failing one in.
using PartFileRenamer = std::function<Result<void>(const std::filesystem::path& part,
                                                   const std::filesystem::path& final_path)>;

// rename(2).
Result<void> rename_part_file(const std::filesystem::path& part,
                              const std::filesystem::path& final_path);

}  // namespace halvex
