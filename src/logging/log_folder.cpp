// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/product_identity.h"
#include "platform/utf8.h"

namespace halvex {

namespace {

// Picks the log folder from the environment, creates it and thins out old session logs. log_folder
// only computes a path; get_diagnostic_log_dir passes that path to create_log_folder and returns
// it as text once the folder exists. prune_logs works on whatever folder its caller names. Nothing
// is remembered between calls, so a changed environment variable counts from the next call on.
constexpr std::string_view kLogs = "logs";

// The value of an environment variable; an empty one counts as unset, as on Windows,
// where a variable cannot hold an empty value.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::filesystem::path log_folder() {
    if (auto local = env_path("LOCALAPPDATA")) return *local / kProductName / kLogs;
    if (auto profile = env_path("USERPROFILE")) {
        return *profile / "AppData" / "Local" / kProductName / kLogs;
    }
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    if (auto state = env_path("XDG_STATE_HOME"); state && state->is_absolute()) {
        return *state / kProductName / kLogs;
    }
    if (auto home = env_path("HOME")) return *home / ".local" / "state" / kProductName / kLogs;
    std::error_code ec;
    // With the error code this call reports a missing or unusable temporary folder instead of
    // throwing.
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / kProductName / kLogs;
}

Result<void> create_log_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return os_error(ENOENT, "mkdir", folder);
    if (is_folder(folder)) return {};
    // Grows by one component per round: for "/home/u" it is "/", then "/home", then "/home/u".
    // Parents that exist answer EEXIST and are passed over.
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        if (part.empty()) continue;  // the trailing "" of a path that ends in "/"
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        // Saved at once, because the stat inside is_folder may overwrite errno.
        const int error = errno;
        if (error == EEXIST && is_folder(partial)) continue;
        // EEXIST left over here means that something other than a folder holds the name, so it is
        // reported as ENOTDIR.
        return os_error(error == EEXIST ? ENOTDIR : error, "mkdir", partial);
    }
    return {};
}

Result<std::string> get_diagnostic_log_dir() {
    const std::filesystem::path folder = log_folder();
    if (Result<void> created = create_log_folder(folder); !created) return created.cause();
    return path_text(folder);
}

void prune_logs(const std::filesystem::path& folder) {
    struct Log {
        std::string name;
        std::filesystem::file_time_type modified;
    };
    std::vector<Log> logs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        const std::size_t dot = name.rfind('.');
        // Only the text after the last dot counts: "session-7.report.json" ends in "json", so
        // report copies do not use up places among the kept logs.
        if (!name.starts_with("session-") || dot == std::string::npos ||
            std::string_view(name).substr(dot + 1) != "jsonl") {
            continue;
        }
        std::error_code time_error;
        const auto modified = it->last_write_time(time_error);
        // Without a time the log cannot be ranked, so it is neither counted nor deleted.
        if (time_error) continue;
        logs.push_back({std::move(name), modified});
    }
    // A listing that broke off deletes nothing, since the newest logs may be among those not
    // reached.
    if (ec || logs.size() <= kKeptSessionLogs) return;

    std::stable_sort(logs.begin(), logs.end(),
                     [](const Log& a, const Log& b) { return a.modified > b.modified; });
    // With 32 logs and 30 kept, the entries at 30 and 31 go, the two oldest.
    for (std::size_t i = kKeptSessionLogs; i < logs.size(); ++i) {
        const std::string& name = logs[i].name;
        // unlink, not remove: a folder that happens to carry such a name is left alone.
        ::unlink((folder / name).c_str());
        ::unlink((folder / (name.substr(0, name.rfind('.')) + ".report.json")).c_str());
    }
}

}  // namespace halvex
