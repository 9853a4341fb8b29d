// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/shell_config.h"

#include <pthread.h>

#include <optional>

#include "main/core/app_state.h"
#include "main/page/page_asset.h"
#include "platform/product_identity.h"

namespace halvex {

namespace {

// Fills in the program's fixed window, scheme and identity settings, and decides whether a URI
// belongs to its page. The settings can be assembled on the calling thread or on a short-lived one
// with a stack of this size, which leaves its result in a ConfigJob for the caller. Either way, a
// start page that does not load gives an Error.
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;  // 8,388,608

struct ConfigJob {
    std::optional<Result<ShellConfig>> result;
};

void* run_config_job(void* data) {
    static_cast<ConfigJob*>(data)->result = assemble_shell_config();
    return nullptr;
}

}  // namespace

bool is_page_of(const char* uri, std::string_view origin) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/';
}

Result<ShellConfig> assemble_shell_config() {
    ShellConfig config;
    config.window_label = "main";
    config.title = "Halvex Extractor";
    config.width = 720;
    config.height = 860;
    config.resizable = true;
    // Local storage is keyed by the origin: changing the scheme or host forgets every
    // user's remembered folders and language.
    config.scheme = "app";
    config.host = "main";
    config.start_page = "/index.html";
    config.app_id = std::string(kAppId);
    config.product_name = std::string(kProductName);
    config.version = std::string(kAppVersion);
    // Decompressing the start page proves the table is whole before a window appears.
    if (!load_page_asset(config.start_page)) {
        return Error{"the embedded page has no " + config.start_page};
    }
    return config;
}

Result<ShellConfig> assemble_shell_config_on_large_stack() {
    const Error no_thread{"unable to create thread with 8MiB stack"};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return no_thread;
    const bool sized = pthread_attr_setstacksize(&attr, kConfigStackBytes) == 0;
    ConfigJob job;
    pthread_t thread;
    const bool started = sized && pthread_create(&thread, &attr, run_config_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return no_thread;
    // `job` lives in this frame and the thread writes to it, so the join must come before the
    // result is read or the function returns.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace halvex
