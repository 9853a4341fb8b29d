// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/writable_folder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks that a folder is accepted only when a file can really be written there, and that a
// refusal carries the errno and path. Plain cases run in a temporary folder. Read-only and full
// file systems are mounted in a child process, which hands its result back as an exit status, so
// the machine's own mounts stay as they are. Tests that depend on privileges skip themselves where
// those are missing or get in the way.
TEST(WritableFolder, AWritableFolderPassesAndKeepsNoProbe) {
    TempDir dir;
    test::write_file(dir / "kept.txt", "x");
    ASSERT_TRUE(check_writable_folder(dir.path()).ok());
    // The second check would meet anything the first had left behind.
    ASSERT_TRUE(check_writable_folder(dir.path()).ok());
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{dir / "kept.txt"});
}

TEST(WritableFolder, WhatIsNoFolderSaysWhy) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    const std::pair<fs::path, int> cases[] = {
        {dir / "missing", ENOENT},
        {dir / "file", ENOTDIR},
        {dir / "file" / "below", ENOTDIR},
    };
    for (const auto& [path, code] : cases) {
        const Result<void> checked = check_writable_folder(path);
        ASSERT_FALSE(checked.ok()) << path;
        EXPECT_EQ(checked.cause().code, code) << path;
        EXPECT_EQ(checked.cause().path, path);
        EXPECT_EQ(checked.error(), os_error_text(code));
    }
}

// Runs `check` in a child process with a mount namespace of its own, on a small tmpfs
// mounted at `where` with `flags`, after `fill` has run in it; returns the errno that the
// check gave (0 for none), or -1 when the child could not set that up (no privileges).
int in_private_tmpfs(const fs::path& where, unsigned long flags,
                     const std::function<void()>& fill) {
    // The new namespace belongs to the child alone, and its mounts vanish when it exits.
    const pid_t child = ::fork();
    if (child == 0) {
        // Making the tree private comes before the tmpfs mount, which could otherwise spread to
        // the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=8k") != 0) {
            ::_exit(255);
        }
        // Filling comes before the remount, since nothing can be written once MS_RDONLY is set.
        fill();
        if (flags != 0 &&
            ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | flags, "size=8k") != 0) {
            ::_exit(255);
        }
        // The errno travels as the exit status, which holds 8 bits: EROFS is 30 and ENOSPC 28,
        // clear of the reserved 255. _exit skips the exit handlers copied from the parent.
        const Result<void> checked = check_writable_folder(where);
        ::_exit(checked.ok() ? 0 : checked.cause().code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal also counts as one that could not be set up.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

TEST(WritableFolder, ReadOnlyAndFullFileSystemsAreRefused) {
    TempDir dir;
    const int read_only = in_private_tmpfs(dir.path(), MS_RDONLY, [] {});
    if (read_only < 0) GTEST_SKIP() << "no mount namespace for this user";
    EXPECT_EQ(read_only, EROFS);
    const fs::path path = dir.path();
    // 8192 bytes use up the whole 8k of the tmpfs.
    EXPECT_EQ(
        in_private_tmpfs(path, 0, [&] { test::write_file(path / "all", std::string(8192, 'x')); }),
        ENOSPC);
    // The same small mount left empty passes, so the refusal above comes from the lack of space.
    EXPECT_EQ(in_private_tmpfs(path, 0, [] {}), 0);
}

TEST(WritableFolder, AFolderWithoutWritePermissionIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    TempDir dir;
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Result<void> checked = check_writable_folder(dir / "locked");
    // Restored before the assertions, which may leave the test early.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.cause().code, EACCES);
}

}  // namespace
}  // namespace halvex
