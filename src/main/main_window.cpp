// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/main_window.h"

#include <cstdio>
#include <string>

#include "main/core/app_icon.h"
#include "main/page_scheme.h"
#include "platform/product_identity.h"

namespace halvex {

namespace {

// The picture in PNG file bytes; null when they do not decode.
GObjectPtr<GdkPixbuf> pixbuf_of_png(std::span<const std::uint8_t> png) {
    const auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* raw_error = nullptr;
    const bool decoded =
        gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) &&
        gdk_pixbuf_loader_close(loader.get(), &raw_error);
    const GErrorPtr error(raw_error);
    if (!decoded) return {};
    return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The compiled-in icon in both sizes, for the window and its dialogs, so that it shows
// before anything is installed.
void set_default_icon() {
    GObjectPtr<GdkPixbuf> icons[] = {pixbuf_of_png(app_icon_png(32)),
                                     pixbuf_of_png(app_icon_png(256))};
    GList* list = nullptr;
    for (const auto& icon : icons) {
        if (icon) list = g_list_append(list, icon.get());
    }
    gtk_window_set_default_icon_list(list);  // takes references of its own
    g_list_free(list);
}

}  // namespace

std::string webview_folder(const char* base) {
    return take_gchar(g_build_filename(base, std::string(kProductName).c_str(), nullptr));
}

MainWindow::MainWindow(const ShellConfig& config, bool automation) : config_(config) {
    // An explicit data manager: without one the data folder follows the program's name.
    const std::string data = webview_folder(g_get_user_data_dir());
    const std::string cache = webview_folder(g_get_user_cache_dir());
    data_ = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_.get()));
    // One page, never a browser: small caches. Not the document viewer's, which keeps no
    // resource that nothing uses yet: the page's preloaded fonts would be dropped before its
    // stylesheet asks for them, and fetched and laid out again.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_page_scheme(context_.get(), config_.scheme, config_.host);
    if (automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started",
                         G_CALLBACK(&MainWindow::on_automation_started), this);
    }

    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitSettings* settings = webkit_settings_new_with_settings(
        // The page copies the share address to the clipboard.
        "javascript-can-access-clipboard", TRUE, "enable-developer-extras", FALSE, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    // Files dropped on the window never reach the page and never navigate it: the view
    // stops being a drop target (the window has none, so GTK refuses the drop), and should
    // the view become one again, these handlers answer before WebKit's own and refuse.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&MainWindow::on_drag_motion), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&MainWindow::on_drag_drop), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), config_.window_label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
    set_default_icon();
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The view asks to close when a WebDriver session ends; closing it closes the window.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
}

void MainWindow::show_and_load() {
    // Loading first lets WebKit start its processes while the window is being mapped.
    webkit_web_view_load_uri(view_, config_.start_url().c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

bool MainWindow::is_own_page(const char* uri) const {
    return is_page_of(uri, config_.origin());
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    const auto& self = *static_cast<MainWindow*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Main frame and subframes alike stay on the app's origin; links to the outside
            // go through openExternal.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (self.is_own_page(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Nothing is ever downloaded.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, int, int, guint time,
                                    gpointer) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean MainWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, int, int, guint time,
                                  gpointer) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, window.config_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(window.config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_create_web_view), self);
}

WebKitWebView* MainWindow::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The session drives the one view the window already shows.
    return static_cast<MainWindow*>(self)->view_;
}

}  // namespace halvex
