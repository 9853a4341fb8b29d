#pragma once

// Part files for tests of the output store and the record parser, put in at the store's
// file seam, and a view of an output folder.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extractor/output_store.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex::test {

// A real part file whose sync does nothing: tests that write thousands of files do not
// wait for the disk.
class UnsyncedPartFile final : public PartFile {
  public:
    explicit UnsyncedPartFile(FileHandle file) : file_(std::move(file)) {}
    Result<void> write(std::span<const std::uint8_t> bytes) override {
        return file_.write_all(bytes);
    }
    Result<void> sync() override { return {}; }
    Result<void> close() override { return file_.close(); }

  private:
    FileHandle file_;
};

inline PartFileOpener unsynced_part_files(int* opens = nullptr) {
    return [opens](const std::filesystem::path& path) -> Result<std::unique_ptr<PartFile>> {
        if (opens != nullptr) ++*opens;
        Result<FileHandle> file = FileHandle::open_write(path, O_CREAT | O_TRUNC | O_NOFOLLOW);
        if (!file) return Error{file.error()};
        return std::unique_ptr<PartFile>(std::make_unique<UnsyncedPartFile>(std::move(*file)));
    };
}

// A real part file on a disk that holds `capacity` bytes: the write that does not fit
// stores what fits and fails with ENOSPC, like a full file system.
class FullDiskPartFile final : public PartFile {
  public:
    FullDiskPartFile(FileHandle file, std::uint64_t capacity)
        : file_(std::move(file)), left_(capacity) {}
    Result<void> write(std::span<const std::uint8_t> bytes) override {
        const std::size_t fits =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        if (Result<void> r = file_.write_all(bytes.first(fits)); !r) return r;
        left_ -= fits;
        if (fits < bytes.size()) return Error{os_error_text(ENOSPC)};
        return {};
    }
    Result<void> sync() override { return {}; }
    Result<void> close() override { return file_.close(); }

  private:
    FileHandle file_;
    std::uint64_t left_;
};

inline PartFileOpener full_disk_part_files(std::uint64_t capacity) {
    return [capacity](const std::filesystem::path& path) -> Result<std::unique_ptr<PartFile>> {
        Result<FileHandle> file = FileHandle::open_write(path, O_CREAT | O_TRUNC | O_NOFOLLOW);
        if (!file) return Error{file.error()};
        return std::unique_ptr<PartFile>(
            std::make_unique<FullDiskPartFile>(std::move(*file), capacity));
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
