// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Part files for tests of the output store and the record parser, put in at the store's
// file seam, and a view of an output folder.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extractor/output_store.h"
#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex::test {

// A real part file, every call forwarded; fakes override what they change. Their sync
// does nothing: tests that write thousands of files do not wait for the disk.
class RealPartFile : public PartFile {
  public:
    explicit RealPartFile(std::unique_ptr<PartFile> file) : file_(std::move(file)) {}
    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        return file_->write_at(offset, bytes);
    }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return file_->read_at(offset, buffer);
    }
    Result<std::uint64_t> size() override { return file_->size(); }
    Result<void> resize(std::uint64_t size) override { return file_->resize(size); }
    Result<void> zero(std::uint64_t offset, std::uint64_t length) override {
        return file_->zero(offset, length);
    }
    Result<void> sync() override { return {}; }
    Result<void> close() override { return file_->close(); }

  protected:
    std::unique_ptr<PartFile> file_;
};

// Opens real part files, each wrapped in a `Fake` made from it and `args`; counts the opens
// in `opens` when given.
template <class Fake, class... Args>
PartFileOpener fake_part_files(int* opens, Args... args) {
    return
        [=](const std::filesystem::path& path, PartOpen how) -> Result<std::unique_ptr<PartFile>> {
            if (opens != nullptr) ++*opens;
            Result<std::unique_ptr<PartFile>> file = open_part_file(path, how);
            if (!file) return file.cause();
            return std::unique_ptr<PartFile>(std::make_unique<Fake>(std::move(*file), args...));
        };
}

inline PartFileOpener unsynced_part_files(int* opens = nullptr) {
    return fake_part_files<RealPartFile>(opens);
}

// A real part file on a disk that holds `capacity` bytes of it: the write that does not fit
// stores what fits and fails with ENOSPC, like a full file system.
class FullDiskPartFile final : public RealPartFile {
  public:
    FullDiskPartFile(std::unique_ptr<PartFile> file, std::uint64_t capacity)
        : RealPartFile(std::move(file)), capacity_(capacity) {}
    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        const std::size_t fits = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity_ - std::min(capacity_, offset), bytes.size()));
        if (Result<void> r = file_->write_at(offset, bytes.first(fits)); !r) return r;
        if (fits < bytes.size()) return os_error(ENOSPC, "write");
        return {};
    }

  private:
    std::uint64_t capacity_;
};

inline PartFileOpener full_disk_part_files(std::uint64_t capacity) {
    return fake_part_files<FullDiskPartFile>(nullptr, capacity);
}

// The operations of the store's file seam, to make one of them fail.
enum class SeamOp {
    kCreate,
    kReopen,
    kWrite,
    kRead,
    kSize,
    kResize,
    kZero,
    kSync,
    kClose,
    kRename
};

// A real part file on which one operation always fails with EIO (a close still closes).
class FailingPartFile final : public RealPartFile {
  public:
    FailingPartFile(std::unique_ptr<PartFile> file, SeamOp op)
        : RealPartFile(std::move(file)), op_(op) {}
    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (op_ == SeamOp::kWrite) return failure();
        return file_->write_at(offset, bytes);
    }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (op_ == SeamOp::kRead) return failure();
        return file_->read_at(offset, buffer);
    }
    Result<std::uint64_t> size() override {
        if (op_ == SeamOp::kSize) return failure();
        return file_->size();
    }
    Result<void> resize(std::uint64_t size) override {
        if (op_ == SeamOp::kResize) return failure();
        return file_->resize(size);
    }
    Result<void> zero(std::uint64_t offset, std::uint64_t length) override {
        if (op_ == SeamOp::kZero) return failure();
        return file_->zero(offset, length);
    }
    Result<void> sync() override {
        if (op_ == SeamOp::kSync) return failure();
        return {};
    }
    Result<void> close() override {
        Result<void> closed = file_->close();
        if (op_ == SeamOp::kClose) return failure();
        return closed;
    }
    static Error failure() { return os_error(EIO, "write"); }

  private:
    SeamOp op_;
};

// Real part files through which `op` fails: opening them (kCreate, kReopen) or an
// operation on them.
inline PartFileOpener part_files_failing(SeamOp op) {
    const PartFileOpener wrapped = fake_part_files<FailingPartFile>(nullptr, op);
    return
        [=](const std::filesystem::path& path, PartOpen how) -> Result<std::unique_ptr<PartFile>> {
            if ((op == SeamOp::kCreate && how == PartOpen::kCreate) ||
                (op == SeamOp::kReopen && how == PartOpen::kReopen)) {
                return FailingPartFile::failure();
            }
            return wrapped(path, how);
        };
}

// rename(2), or, for kRename, a rename that fails with EIO.
inline PartFileRenamer renames_failing(SeamOp op) {
    if (op != SeamOp::kRename) return rename_part_file;
    return [](const std::filesystem::path&, const std::filesystem::path&) -> Result<void> {
        return FailingPartFile::failure();
    };
}

// Every regular file and symbolic link under `root`, by relative path with "/", with its
// content (a link's content is "-> target").
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink()) {
            out[rel] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            out[rel] = read_file(entry.path());
        }
    }
    return out;
}

// The store's text for an output error with the system's text for `code`.
inline std::string output_error(std::string_view operation, std::string_view name, int code) {
    return output_error_text(operation, name, os_error_text(code));
}

// Events as their JSON lines, for comparing lists of events.
inline std::vector<std::string> jsons(const EventList& events) {
    std::vector<std::string> out;
    for (const ExtractionEvent& e : events) out.push_back(to_json(e));
    return out;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace halvex::test
