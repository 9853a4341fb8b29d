// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>

#include "main/ui_dispatcher.h"

namespace halvex {

// The way into the page: scripts (answers and events built by bridge_message) run in the
// view in the order they were sent, from any thread. Scripts that arrive together run as
// one evaluation, so a burst of events costs one trip to the web process.
class PageChannel {
  public:
    // `origin` ("app://main"): scripts run only while the view shows a page of it.
    PageChannel(WebKitWebView* view, std::string origin, UiDispatcher& ui);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // Any thread. Queues `script` behind every script sent before it.
    void send(std::string script);

    // True when `uri` belongs to the page's origin ("app://main/…").
    bool is_own_page(const char* uri) const;

  private:
    void flush();  // UI thread
    static void on_view_destroyed(GtkWidget* view, gpointer self);

    WebKitWebView* view_;  // owned by the window; null once it is destroyed
    std::string origin_;
    UiDispatcher& ui_;
    std::mutex mutex_;
    std::string pending_;
    bool flush_posted_ = false;
};

}  // namespace halvex
