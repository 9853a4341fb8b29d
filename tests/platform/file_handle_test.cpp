// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every way an open can fail says why with the errno, the operation and the path, and
// shows the same text as before.
TEST(FileHandle, OpenFailuresCarryTheirCause) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        fs::path path;
        std::function<Result<FileHandle>(const fs::path&)> open;
        int code;
    };
    const Case cases[] = {
        {"missing", dir / "missing", [](auto& p) { return FileHandle::open_read(p); }, ENOENT},
        {"through a file", dir / "file" / "x", [](auto& p) { return FileHandle::open_read(p); },
         ENOTDIR},
        {"a link with O_NOFOLLOW", dir / "link",
         [](auto& p) { return FileHandle::open_write(p, O_CREAT | O_NOFOLLOW); }, ELOOP},
        {"exclusive over a file", dir / "file",
         [](auto& p) { return FileHandle::open_read_write(p, O_CREAT | O_EXCL); }, EEXIST},
        {"a folder for writing", dir / "folder",
         [](auto& p) { return FileHandle::open_write(p, 0); }, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<FileHandle> opened = c.open(c.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.cause().code, c.code);
        EXPECT_EQ(opened.cause().operation, "open");
        EXPECT_EQ(opened.cause().path, c.path);
        EXPECT_EQ(opened.error(), os_error_text(c.code));
    }
    EXPECT_EQ(FileHandle::open_read(dir / "missing").error(),
              "No such file or directory (os error 2)");
}

TEST(FileHandle, ReadFileReadsToTheEnd) {
    TempDir dir;
    // Larger than one read, and not a multiple of it.
    const std::string bytes = test::random_bytes(200 * 1024 + 7, 3);
    test::write_file(dir / "big", bytes);
    const Result<std::string> big = read_file(dir / "big");
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(*big, bytes);

    // Files under /proc say their size is 0 and still have content.
    const Result<std::string> status = read_file("/proc/self/status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_NE(status->find("Name:"), std::string::npos);

    // A folder opens for reading; the read is what fails, and names the file it read.
    const Result<std::string> folder = read_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.cause().code, EISDIR);
    EXPECT_EQ(folder.cause().operation, "read");
    EXPECT_EQ(folder.cause().path, dir.path());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

    const Result<std::string> missing = read_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.cause().code, ENOENT);
}

}  // namespace
}  // namespace halvex
