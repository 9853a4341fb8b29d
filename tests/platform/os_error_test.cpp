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

}  // namespace
}  // namespace halvex
