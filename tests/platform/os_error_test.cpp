// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace halvex {
namespace {

// The cause travels beside the text; the text is exactly what the user has always seen.
TEST(OsError, KeepsItsCauseAndShowsOnlyTheSystemText) {
    const Error error = os_error(ENOENT, "open", "/no/such/file");
    EXPECT_EQ(error.message, "No such file or directory (os error 2)");
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.operation, "open");
    EXPECT_EQ(error.path, "/no/such/file");

    errno = ELOOP;
    const Error last = last_os_error("open", "link");
    EXPECT_EQ(last.message, os_error_text(ELOOP));
    EXPECT_EQ(last.code, ELOOP);
    EXPECT_EQ(last.path, "link");

    const Error plain{"No source files selected"};
    EXPECT_EQ(plain.code, 0);
    EXPECT_TRUE(plain.operation.empty());
    EXPECT_TRUE(plain.path.empty());
}

TEST(OsError, ResultsHandBackTheTextAndTheWholeCause) {
    const Result<int> value = os_error(EACCES, "open", "/root/x");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), "Permission denied (os error 13)");
    EXPECT_EQ(value.cause().code, EACCES);
    EXPECT_EQ(value.cause().path, "/root/x");

    const Result<void> nothing = os_error(ENOSPC, "write");
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error(), "No space left on device (os error 28)");
    EXPECT_EQ(nothing.cause().code, ENOSPC);
    EXPECT_EQ(nothing.cause().operation, "write");

    // Passing an error on keeps its cause.
    const auto forward = [&]() -> Result<std::string> { return value.cause(); };
    EXPECT_EQ(forward().cause().code, EACCES);
    EXPECT_EQ(forward().error(), value.error());
}

// The code a program recognises an error by: the errno's name, else the error's own tag.
TEST(OsError, ErrorCodesNameTheErrnoOrTheTag) {
    const std::pair<Error, std::string> cases[] = {
        {os_error(ENOSPC, "write"), "ENOSPC"},
        {os_error(EACCES), "EACCES"},
        {os_error(EROFS), "EROFS"},
        {os_error(ENOENT), "ENOENT"},
        {os_error(ENOTDIR), "ENOTDIR"},
        {os_error(EDQUOT), "EDQUOT"},
        {os_error(4000), "E4000"},
        {Error{"No application for this file", 0, {}, {}, "NO_HANDLER"}, "NO_HANDLER"},
        {Error{"No source files selected"}, ""},
        // A system error keeps the system's name even when a tag was given too.
        {Error{"x", ENOSPC, {}, {}, "NO_HANDLER"}, "ENOSPC"},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(error_code(error), code) << error.message;
    EXPECT_EQ(errno_name(0), "");
}

}  // namespace
}  // namespace halvex
