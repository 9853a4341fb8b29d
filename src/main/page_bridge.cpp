// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/page_bridge.h"

#include <cstdio>
#include <exception>

#include "main/gobject_ptr.h"

namespace halvex {

namespace {

// Runs a command, turning an exception (a bug, or memory running out) into an error text
// so that it reaches the page instead of ending the worker.
Result<nlohmann::ordered_json> call_command(const CommandTable& commands, const std::string& name,
                                            const nlohmann::json& args) {
    try {
        return commands.call(name, args);
    } catch (const std::exception& e) {
        // A command "scan" that throws "disk full" comes back as the error text "scan failed: disk
        // full", so the page can tell which call broke.
        return Error{name + " failed: " + e.what()};
    }
}

}  // namespace

// The view, command table, desktop, channel and pool are only pointed to, not owned, so they must
// outlive the bridge; the origin is copied.
PageBridge::PageBridge(WebKitWebView* view, const std::string& origin, const CommandTable& commands,
                       GtkDesktop& desktop, PageChannel& page, WorkerPool& workers)
    : view_(view),
      origin_(origin),
      commands_(commands),
      desktop_(desktop),
      page_(page),
      workers_(workers) {}

void PageBridge::install(WebKitUserContentManager* content) {
    const std::string allowed = origin_ + "/*";
    const char* const allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(bridge_user_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference by now, so this one can go.
    webkit_user_script_unref(script);

    const std::string channel(kBridgeChannel);
    const std::string signal = "script-message-received::" + channel;
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens. The signal carries a bare `this`: the bridge must stay alive as long as `content`
    // can emit it.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&PageBridge::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
    auto& self = *static_cast<PageBridge*>(data);
    // Only the app's own page may use the bridge. Navigation never leaves the origin, but
    // the check stays here, next to what it protects.
    if (!self.page_.is_own_page(webkit_web_view_get_uri(self.view_))) {
        std::fprintf(stderr, "halvex-extractor: ignored a bridge message from another page\n");
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::fprintf(stderr, "halvex-extractor: ignored a bridge message that is not text\n");
        return;
    }
    // Text that does not decode is not dropped here: it arrives in handle() as an `invalid`
    // message.
    self.handle(BridgeMessage::decode(take_gchar(jsc_value_to_string(value))));
}

void PageBridge::handle(BridgeMessage message) {
    // A missing id turns into 0 here, so the invalid branch tests message.id itself to learn
    // whether the page gave one to answer to.
    const std::uint64_t id = message.id.value_or(0);
    switch (message.type) {
        case BridgeMessage::Type::invalid:
            if (message.id) {
                answer(id, Error{message.error});
            } else {
                std::fprintf(stderr, "halvex-extractor: ignored a bridge message: %s\n",
                             message.error.c_str());
            }
            return;
        case BridgeMessage::Type::invoke:
            // A name that is no command gets the table's own answer, at once.
            if (commands_.thread_of(message.command).value_or(CommandThread::ui) ==
                CommandThread::ui) {
                answer(id, call_command(commands_, message.command, message.args));
                return;
            }
            // The closure owns the command and its arguments, because `message` is gone once
            // handle() returns, usually before a worker gets to the job. It also keeps `this`, so
            // the bridge must outlive the queued jobs.
            workers_.submit(
                [this, id, command = std::move(message.command), args = std::move(message.args)] {
                    answer(id, call_command(commands_, command, args));
                });
            return;
        case BridgeMessage::Type::show_message:
            // The answer leaves from the callback, not from here, and carries null: it tells the
            // page no more than that the callback ran.
            desktop_.show_message(message.text, message.kind,
                                  [this, id] { answer(id, nlohmann::ordered_json(nullptr)); });
            return;
        case BridgeMessage::Type::open_external:
            // Checked before the desktop sees the address; a refused one is answered at once with
            // an error that quotes it.
            if (!is_allowed_external_url(message.text)) {
                answer(id, Error{"Refused to open \"" + message.text +
                                 "\": only web, mail and phone addresses can be opened"});
                return;
            }
            desktop_.launch_default(message.text, [this, id](Result<void> launched) {
                answer(id, launched.ok()
                               ? Result<nlohmann::ordered_json>(nlohmann::ordered_json(nullptr))
                               : Result<nlohmann::ordered_json>(launched.cause()));
            });
            return;
    }
}

// Called from the UI thread and from workers alike; this works because PageChannel::send takes a
// lock and leaves the evaluation to the UI thread.
void PageBridge::answer(std::uint64_t id, const Result<nlohmann::ordered_json>& result) {
    page_.send(answer_script(id, result));
}

}  // namespace halvex
