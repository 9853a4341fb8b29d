// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/gtk_desktop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace halvex {
namespace {

// What Enter in a folder dialog's location bar chooses: the folder typed, however it was
// written, and nothing for what is no folder.
TEST(GtkDesktopTest, ATypedPathChoosesTheFolderItNames) {
    test::TempDir dir;
    test::write_file(dir / "out" / "inner" / "x", "x");
    test::write_file(dir / "file.ts", "x");
    const std::string base = dir.path().string();
    const std::string out = base + "/out";
    const std::string home = g_get_home_dir();
    struct Case {
        std::string text;
        std::string base;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {out, "", out},
        {out + "/", "", out},
        {out + "//", "/", out},
        {"out", base, out},
        {"out/inner/", base, out + "/inner"},
        {"/", "", "/"},
        {"~", "", home},
        {"~/", "", home},
        {"out", "", std::nullopt},
        {base + "/file.ts", "", std::nullopt},
        {base + "/gone", "", std::nullopt},
        {"", base, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typed_folder(c.text, c.base), c.folder) << c.text << " in " << c.base;
    }
}

}  // namespace
}  // namespace halvex
