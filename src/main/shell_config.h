// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// The fixed configuration of the shell: the one window, the page it shows and the
// application's identity. Nothing of it is read from disk or from the command line.
struct ShellConfig {
    std::string window_label;  // "main": the window's role for the window manager
    std::string title;         // empty: the page's own title is empty too
    int width = 0;             // logical pixels
    int height = 0;
    bool resizable = true;
    std::string scheme;  // the private scheme that serves the page
    std::string host;    // with `scheme`, the page's origin; it keys local storage
    std::string start_page;
    std::string app_id;  // reverse-domain name of the desktop entry and icon
    std::string product_name;
    std::string version;

    // "app://main", with which every URL of the page begins.
    std::string origin() const { return scheme + "://" + host; }
    // "app://main/index.html".
    std::string start_url() const { return origin() + start_page; }
};

// True when `uri` is a page of `origin` ("app://main/…"). Null is no page.
bool is_page_of(const char* uri, std::string_view origin);

// Assembles the configuration and checks that the embedded page has its start page.
// Fails with the reason when the page cannot be served.
Result<ShellConfig> assemble_shell_config();

// Runs assemble_shell_config on a thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack" when that thread cannot be created, or with
// the assembler's error.
Result<ShellConfig> assemble_shell_config_on_large_stack();

}  // namespace halvex
