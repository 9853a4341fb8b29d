// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/close_guard.h"

#include <utility>

#include "main/core/bridge_message.h"
#include "main/gobject_ptr.h"
#include "main/shell_config.h"

namespace halvex {

namespace {

// How long a page may take to say it shows the question before the window closes anyway.
constexpr guint kAnswerTimeoutMs = 1000;

}  // namespace

CloseGuard::CloseGuard(GtkWindow* window, WebKitWebView* view, std::string origin,
                       std::function<bool()> busy)
    : window_(window), view_(view), origin_(std::move(origin)), busy_(std::move(busy)) {
    g_signal_connect(window_, "delete-event", G_CALLBACK(&CloseGuard::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto& guard = *static_cast<CloseGuard*>(self);
                         guard.window_ = nullptr;
                         guard.view_ = nullptr;
                     }),
                     this);
    // Accelerators of the window come before the view's own keys. GTK also matches them by
    // the key's place on other keyboard layouts, so they work with a Persian layout too.
    GtkAccelGroup* keys = gtk_accel_group_new();
    for (const guint key : {GDK_KEY_q, GDK_KEY_w}) {
        gtk_accel_group_connect(
            keys, key, GDK_CONTROL_MASK, static_cast<GtkAccelFlags>(0),
            g_cclosure_new(G_CALLBACK(&CloseGuard::on_close_key), this, nullptr));
    }
    gtk_window_add_accel_group(window_, keys);
    g_object_unref(keys);
}

CloseGuard::~CloseGuard() {
    if (answer_timeout_ != 0) g_source_remove(answer_timeout_);
}

gboolean CloseGuard::on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
    auto& guard = *static_cast<CloseGuard*>(self);
    // As the close button: a delete event, which on_delete answers.
    if (guard.window_ != nullptr) gtk_window_close(guard.window_);
    return TRUE;
}

gboolean CloseGuard::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& guard = *static_cast<CloseGuard*>(self);
    if (!guard.busy_()) return FALSE;  // GTK destroys the window
    if (!guard.asking_) guard.ask_page();
    return TRUE;
}

void CloseGuard::ask_page() {
    if (view_ == nullptr || !is_page_of(webkit_web_view_get_uri(view_), origin_)) {
        destroy_window();
        return;
    }
    const Result<std::string> script = event_script("close-requested", "{}");
    asking_ = true;
    answer_timeout_ = g_timeout_add(kAnswerTimeoutMs, &CloseGuard::on_no_answer, this);
    // The script's value is the number of listeners the event reached.
    const std::string source = *script + "\n";
    webkit_web_view_evaluate_javascript(view_, source.data(), static_cast<gssize>(source.size()),
                                        nullptr, nullptr, nullptr, &CloseGuard::on_page_answer,
                                        this);
}

void CloseGuard::on_page_answer(GObject* view, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error);
    const GErrorPtr error(raw_error);
    const bool taken =
        value != nullptr && jsc_value_is_number(value) && jsc_value_to_int32(value) > 0;
    if (value != nullptr) g_object_unref(value);
    static_cast<CloseGuard*>(self)->page_took_question(taken);
}

gboolean CloseGuard::on_no_answer(gpointer self) {
    auto& guard = *static_cast<CloseGuard*>(self);
    guard.answer_timeout_ = 0;
    guard.page_took_question(false);
    return G_SOURCE_REMOVE;
}

void CloseGuard::page_took_question(bool taken) {
    if (!asking_) return;  // answered already, or too late
    asking_ = false;
    if (answer_timeout_ != 0) {
        g_source_remove(answer_timeout_);
        answer_timeout_ = 0;
    }
    // The page asks the user and, on yes, calls close_window; without it nothing would.
    if (!taken) destroy_window();
}

void CloseGuard::destroy_window() {
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace halvex
