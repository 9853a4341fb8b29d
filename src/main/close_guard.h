// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace halvex {

// Closing the window as a desktop application does. Ctrl+Q and Ctrl+W close it as its
// close button does. While `busy` (a run is going) a close first asks the page, which
// shows its question ("close-requested" reaches its listeners) and answers with the
// close_window command; a page that does not take the question within a second (no
// listener, no page, a stalled web process) does not keep the window open. Idle, the
// window closes at once. UI thread only; lives until the main loop has ended.
class CloseGuard {
  public:
    CloseGuard(GtkWindow* window, WebKitWebView* view, std::string origin,
               std::function<bool()> busy);
    ~CloseGuard();
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

  private:
    static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
    static gboolean on_close_key(GtkAccelGroup* group, GObject* window, guint key,
                                 GdkModifierType modifiers, gpointer self);
    static void on_page_answer(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_no_answer(gpointer self);

    void ask_page();
    void page_took_question(bool taken);
    void destroy_window();

    GtkWindow* window_;    // null once destroyed
    WebKitWebView* view_;  // owned by the window
    std::string origin_;
    std::function<bool()> busy_;
    guint answer_timeout_ = 0;  // while the page has not answered yet
    bool asking_ = false;
};

}  // namespace halvex
