// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Checks where the log folder is placed, how it is created and which old session logs are pruned,
// using temporary folders and the real file system. Placement is driven by environment variables
// held in scoped guards. The pruning tests build sessions with `make_session`, set modification
// times by hand so that age does not depend on test speed, and compare folder listings before and
// after. The helper here masks off the file type bits, so a mode compares directly with an octal
// number such as 0700; a failed `stat` is reported and yields 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The order tested is LOCALAPPDATA, then AppData/Local under USERPROFILE, then XDG_STATE_HOME,
// then .local/state under HOME, and last the temporary folder. A later variable counts only when
// the ones before it are unusable.
TEST(LogFolder, FollowsTheRuleOfTheEnvironment) {
    TempDir tmp;  // TMPDIR must name an existing folder to be used
    const std::string t = tmp.path().string();
    using Env = std::optional<std::string>;
    // `nullopt` unsets a variable and "" sets it to an empty string; both kinds are needed because
    // the environment tells them apart.
    struct Case {
        Env local, profile, xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/l", "/u", "/x", "/h", "/l/HalvexExtractor/logs"},
        {std::nullopt, "/home/u", "/x", "/h", "/home/u/AppData/Local/HalvexExtractor/logs"},
        // An empty variable counts as unset.
        {"", "/u", "/x", "/h", "/u/AppData/Local/HalvexExtractor/logs"},
        {std::nullopt, std::nullopt, "/x/state", "/h", "/x/state/HalvexExtractor/logs"},
        {std::nullopt, "", "", "/h", "/h/.local/state/HalvexExtractor/logs"},
        // A relative XDG_STATE_HOME is ignored, as the XDG rules ask.
        {std::nullopt, std::nullopt, "state", "/h", "/h/.local/state/HalvexExtractor/logs"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, t + "/HalvexExtractor/logs"},
        {std::nullopt, std::nullopt, std::nullopt, "", t + "/HalvexExtractor/logs"},
    };
    // Held for the whole loop, though just the last two cases get as far as the temporary folder.
    ScopedEnv tmpdir("TMPDIR", t);
    for (const Case& c : cases) {
        // Each case sets or unsets all four variables, so the environment of the test run cannot
        // leak into a result.
        ScopedEnv local("LOCALAPPDATA", c.local), profile("USERPROFILE", c.profile),
            xdg("XDG_STATE_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(log_folder(), fs::path(c.expected));
    }
}

TEST(LogFolder, CreatesMissingFoldersForTheUserOnly) {
    TempDir dir;
    // Set explicitly so that the parent's mode differs from 0700, which makes a change to it
    // visible below.
    fs::permissions(dir.path(), fs::perms(0755));
    // Three levels are missing here, and each must get mode 0700, not just the last.
    const fs::path folder = dir / "state/HalvexExtractor/logs";
    ASSERT_TRUE(create_log_folder(folder).ok());
    EXPECT_EQ(mode_of(dir / "state"), 0700u);
    EXPECT_EQ(mode_of(dir / "state/HalvexExtractor"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(dir.path()), 0755u) << "an existing folder keeps its mode";
    EXPECT_TRUE(create_log_folder(folder).ok()) << "an existing log folder is fine";
}

TEST(LogFolder, CreationFailsWithTheSystemText) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    // The file stands once at the folder's own path and once as its parent. A plain `mkdir` would
    // report the first as "File exists", but both must give the same "Not a directory" text.
    for (const fs::path& folder : {dir / "file", dir / "file/logs"}) {
        Result<void> created = create_log_folder(folder);
        ASSERT_FALSE(created.ok()) << folder;
        EXPECT_EQ(created.error(), "Not a directory (os error 20)");
    }
}

TEST(LogFolder, GetDiagnosticLogDirCreatesAndReportsTheFolder) {
    TempDir dir;
    {
        // The inner block ends this setting before the second half of the test points the variable
        // at a regular file.
        ScopedEnv local("LOCALAPPDATA", dir.path().string());
        Result<std::string> got = get_diagnostic_log_dir();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, (dir / "HalvexExtractor/logs").string());
        EXPECT_TRUE(fs::is_directory(*got));
    }
    test::write_file(dir / "blocked", "");
    ScopedEnv local("LOCALAPPDATA", (dir / "blocked").string());
    Result<std::string> got = get_diagnostic_log_dir();
    ASSERT_FALSE(got.ok());
    // The error from creating the folder reaches the caller, instead of a path that cannot be
    // used.
    EXPECT_EQ(got.error(), "Not a directory (os error 20)");
}

// A session log "session-<n>.jsonl" modified at `base` + n seconds, with its report copy.
void make_session(const fs::path& folder, int n, fs::file_time_type base) {
    const std::string stem = "session-" + std::to_string(n);
    test::write_file(folder / (stem + ".jsonl"), "{}\n");
    test::write_file(folder / (stem + ".report.json"), "{}");
    // Must follow the write, which would set the time to now. The report copy keeps its current
    // time, so a session's age has to come from its log.
    fs::last_write_time(folder / (stem + ".jsonl"), base + std::chrono::seconds(n));
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(PruneLogs, KeepsTheNewestThirtyAndNothingElseIsTouched) {
    TempDir dir;
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Oldest first: 1 and 2 are beyond the newest thirty (3..32).
    for (int n = 1; n <= 32; ++n) make_session(dir.path(), n, base);
    // Near misses of a session log's name: an extra suffix, capitals, another prefix, no matching
    // log or no .jsonl ending.
    const std::vector<std::string> unrelated = {
        "notes.txt",
        "session-1.jsonl.bak",
        "session-0.JSONL",
        "other-0.jsonl",
        "session-0.report.json",  // a report copy without its log
        "session.txt",
    };
    for (const std::string& name : unrelated) {
        test::write_file(dir / name, "keep");
        // Older than every session, so any of these wrongly counted as a log would be the first to
        // go.
        fs::last_write_time(dir / name, base - std::chrono::hours(10));
    }
    fs::create_directory(dir / "session-00.jsonl");  // a folder is never deleted
    fs::last_write_time(dir / "session-00.jsonl", base - std::chrono::hours(10));

    // Starts from the real listing and takes away the four files of sessions 1 and 2, so an
    // unexpected deletion fails the test as well as a missing one.
    std::set<std::string> expected = names_in(dir.path());
    for (const char* gone :
         {"session-1.jsonl", "session-1.report.json", "session-2.jsonl", "session-2.report.json"}) {
        expected.erase(gone);
    }
    prune_logs(dir.path());
    EXPECT_EQ(names_in(dir.path()), expected);
    for (const std::string& name : unrelated) EXPECT_EQ(test::read_file(dir / name), "keep");
}

TEST(PruneLogs, EqualTimesKeepTheListingOrder) {
    TempDir dir;
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int n = 1; n <= 40; ++n) make_session(dir.path(), n, when);
    std::vector<std::string> listing;
    // The order within a folder is up to the file system, so the test records it rather than
    // assuming one. Changing times later adds and removes no entries, which leaves this order
    // usable.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".jsonl")
            listing.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(listing.size(), 40u);
    // Two groups of equal times: the first 25 listed are newer than the other 15, so the
    // first 30 in listing order stay.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        // The thirty kept are the 25 newer logs and the first 5 of the older group, at 25 to 29;
        // the ten at 30 to 39 go.
        fs::last_write_time(dir / listing[i], i < 25 ? when : when - std::chrono::seconds(5));
    }
    prune_logs(dir.path());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        // Drops the six characters of ".jsonl": "session-12.jsonl" becomes "session-12".
        const std::string stem = listing[i].substr(0, listing[i].size() - 6);
        const bool kept = i < 30;
        EXPECT_EQ(fs::exists(dir / listing[i]), kept) << i;
        EXPECT_EQ(fs::exists(dir / (stem + ".report.json")), kept) << i;
    }
}

TEST(PruneLogs, ThirtyOrFewerAndMissingFoldersAreLeftAlone) {
    TempDir dir;
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Exactly at the limit: all thirty logs and their thirty copies must stay, 60 files.
    for (int n = 1; n <= 30; ++n) make_session(dir.path(), n, base);
    prune_logs(dir.path());
    EXPECT_EQ(names_in(dir.path()).size(), 60u);
    // A folder that does not exist must cause no exception and must not be created by pruning.
    prune_logs(dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace halvex
