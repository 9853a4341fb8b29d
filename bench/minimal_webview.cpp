// SPDX-License-Identifier: GPL-3.0-or-later
// The least a WebKitGTK program does to show a page and answer it: one window, one webview
// on the default web context, a small page from memory and one script message handler.
// `make bench` starts it through WebKit's WebDriver beside the desktop application and
// measures both to the same point: the answer to `appBridge.invoke(...)`, which here is a
// round-trip through `window.webkit.messageHandlers` answered with "minimal".
//
// Usage (by WebKitWebDriver): minimal_webview --automation
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr const char* kPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title></title></head>"
    "<body><p>Minimal page</p></body></html>";

// The same shape of bridge as the application's: a promise settled by the host.
constexpr const char* kBridge =
    "window.appBridge = { invoke: function (name) { return new Promise(function (resolve) {"
    " window.__minimalAnswer = resolve;"
    " window.webkit.messageHandlers.minimal.postMessage(String(name)); }); } };";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The application turns WebKit's DMA-BUF renderer off where the machine has no GPU render
// node; the same here, so that both draw the same way.
void same_renderer_as_the_application() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dri(opendir("/dev/dri"), closedir);
    for (const dirent* entry = dri ? readdir(dri.get()) : nullptr; entry != nullptr;
         entry = readdir(dri.get())) {
        if (std::string_view(entry->d_name).starts_with("renderD")) return;
    }
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                        "window.__minimalAnswer('minimal'); 0", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

int main(int argc, char** argv) {
    same_renderer_as_the_application();
    gtk_init(&argc, &argv);
    const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;

    const std::unique_ptr<WebKitUserContentManager, ObjectUnref> content(
        webkit_user_content_manager_new());
    WebKitUserScript* script =
        webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content.get(), "minimal");

    auto* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_signal_connect(content.get(), "script-message-received::minimal", G_CALLBACK(on_message),
                     view);
    if (automation) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 860);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
