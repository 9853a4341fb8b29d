// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/page_channel.h"

#include <utility>

#include "main/gobject_ptr.h"
#include "main/shell_config.h"

namespace halvex {

namespace {

// Gathers scripts from any thread into one string under a mutex and evaluates them together in the
// view on the UI thread. The first send after a flush posts the next one, and later sends only
// append. A script that fails is logged as a warning; its sender is not told.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* raw_error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error);
    const GErrorPtr error(raw_error);
    if (value != nullptr) g_object_unref(value);
    if (error) g_warning("script in the page failed: %s", error->message);
}

}  // namespace

PageChannel::PageChannel(WebKitWebView* view, std::string origin, UiDispatcher& ui)
    : view_(view), origin_(std::move(origin)), ui_(ui) {
    g_signal_connect(view, "destroy", G_CALLBACK(&PageChannel::on_view_destroyed), this);
}

void PageChannel::send(std::string script) {
    {
        const std::lock_guard lock(mutex_);
        pending_ += script;
        pending_ += '\n';
        // The flush already posted will take this script too: three sends before it runs make one
        // evaluation.
        if (flush_posted_) return;
        flush_posted_ = true;
    }
    ui_.post([this] { flush(); });
}

bool PageChannel::is_own_page(const char* uri) const {
    return is_page_of(uri, origin_);
}

void PageChannel::flush() {
    std::string scripts;
    {
        const std::lock_guard lock(mutex_);
        scripts.swap(pending_);
        flush_posted_ = false;
    }
    if (view_ == nullptr || scripts.empty()) return;
    // The queue is already emptied, so scripts meant for a page that is no longer shown are
    // dropped, not kept for later.
    if (!is_own_page(webkit_web_view_get_uri(view_))) return;
    // The trailing "0" gives the evaluation a plain result, which WebKit can hand back.
    scripts += "0;";
    webkit_web_view_evaluate_javascript(view_, scripts.data(), static_cast<gssize>(scripts.size()),
                                        nullptr, nullptr, nullptr, on_evaluated, nullptr);
}

void PageChannel::on_view_destroyed(GtkWidget*, gpointer self) {
    static_cast<PageChannel*>(self)->view_ = nullptr;
}

}  // namespace halvex
