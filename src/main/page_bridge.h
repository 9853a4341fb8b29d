// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "main/core/bridge_message.h"
#include "main/core/command_table.h"
#include "main/gtk_desktop.h"
#include "main/page_channel.h"
#include "main/worker_pool.h"

namespace halvex {

// The application's side of `appBridge`: injects the bridge script into the app's own
// pages, takes their requests from the script message handler, runs each command where
// the command table says (the UI thread or a worker) and answers through the page channel.
class PageBridge {
  public:
    PageBridge(WebKitWebView* view, const std::string& origin, const CommandTable& commands,
               GtkDesktop& desktop, PageChannel& page, WorkerPool& workers);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Adds the bridge script (at document start, top frame, only for `origin`'s pages) and
    // the message handler to `content`, the view's user content manager. Call once, before
    // the page loads.
    void install(WebKitUserContentManager* content);

  private:
    static void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                                  gpointer self);
    void handle(BridgeMessage message);
    void answer(std::uint64_t id, const Result<nlohmann::ordered_json>& result);

    WebKitWebView* view_;
    std::string origin_;
    const CommandTable& commands_;
    GtkDesktop& desktop_;
    PageChannel& page_;
    WorkerPool& workers_;
};

}  // namespace halvex
