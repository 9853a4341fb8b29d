// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main/gobject_ptr.h"
#include "main/shell_config.h"

namespace halvex {

// The one window "main" with its webview: a web context with the page's private scheme
// and a data manager that keeps local storage between starts, and policies that keep the
// view on the app's own origin. Lives until main returns.
class MainWindow {
  public:
    // Builds the window hidden. With `automation`, and only then, lets a WebDriver session
    // drive the view (the driver starts the program with --automation).
    MainWindow(const ShellConfig& config, bool automation);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    WebKitUserContentManager* content() const { return content_.get(); }

    // Shows the window and loads the start page.
    void show_and_load();

  private:
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, int x, int y,
                                   guint time, gpointer);
    static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, int x, int y, guint time,
                                 gpointer);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
    bool is_own_page(const char* uri) const;

    ShellConfig config_;
    GObjectPtr<WebKitWebsiteDataManager> data_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;    // owned by GTK's list of toplevels
    WebKitWebView* view_ = nullptr;  // owned by the window
};

// The folder (under the user's data or cache folder) where the view keeps its data.
std::string webview_folder(const char* base);

}  // namespace halvex
