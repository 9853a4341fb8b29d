// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/page/page_asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace halvex {
namespace {

// Checks the table of page files against the loader that serves them by request path. The tests
// ask the loader for each table entry, then try aliases and misses by hand, and last follow the
// imports inside the scripts back into the loader. They share no state, and an ASSERT on each
// optional comes before its value is used.
TEST(PageAsset, TheTableIsSortedAndEveryFileDecodesToItsSize) {
    const auto assets = page_assets();
    ASSERT_FALSE(assets.empty());
    EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    for (const PageAsset& asset : assets) {
        const auto served = load_page_asset(asset.path);
        ASSERT_TRUE(served.has_value()) << asset.path;
        EXPECT_EQ(served->bytes.size(), asset.size) << asset.path;
        EXPECT_EQ(served->mime_type, asset.mime_type);
    }
}

TEST(PageAsset, PathsResolveLikeTheWebviewAsksForThem) {
    const auto index = load_page_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
    EXPECT_NE(index->bytes.find("<html"), std::string::npos);
    // A query or fragment must not affect the lookup: "/#top" counts as "/", which like the empty
    // path gives the index.
    for (std::string_view alias : {"/", "", "/index.html?x=1", "/#top"}) {
        const auto same = load_page_asset(alias);
        ASSERT_TRUE(same.has_value()) << alias;
        EXPECT_EQ(same->bytes, index->bytes) << alias;
    }
    const auto script = load_page_asset("/main.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->mime_type, "text/javascript; charset=utf-8");

    // Matching is exact: case counts, a trailing slash is not dropped and ".." is not resolved.
    // "index.html" misses for want of its leading slash.
    for (std::string_view missing :
         {"/nope.js", "/../index.html", "index.html", "/INDEX.HTML", "/fonts/", "/main.js/",
          // The application injects its bridge script; the page has no such file.
          "/host/app-bridge.js"}) {
        EXPECT_FALSE(load_page_asset(missing).has_value()) << missing;
    }
}

// The page's scripts are modules: each one runs only when it is served with a JavaScript type,
// and the page breaks when a module it imports is not in the table.
TEST(PageAsset, EveryModuleIsAScriptAndEveryImportIsInTheTable) {
    // Group 1 captures the bare file name, so './util.js' yields "util.js" and a slash in front
    // makes it a table path.
    const std::regex import_from(R"(\bfrom '\./([A-Za-z0-9_-]+\.js)')");
    std::size_t modules = 0;
    for (const PageAsset& asset : page_assets()) {
        if (!asset.path.ends_with(".js")) continue;
        ++modules;
        EXPECT_EQ(asset.mime_type, "text/javascript; charset=utf-8") << asset.path;
        const auto served = load_page_asset(asset.path);
        ASSERT_TRUE(served.has_value()) << asset.path;
        for (std::sregex_iterator it(served->bytes.begin(), served->bytes.end(), import_from), end;
             it != end; ++it) {
            EXPECT_TRUE(load_page_asset("/" + (*it)[1].str()).has_value())
                << asset.path << " imports " << (*it)[1].str();
        }
    }
    // Without this, a table with no scripts would pass the loop unchecked.
    EXPECT_GT(modules, 1U);
}

}  // namespace
}  // namespace halvex
