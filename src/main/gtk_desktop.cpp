// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/gtk_desktop.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "main/core/bridge_message.h"
#include "platform/product_identity.h"
#include "platform/utf8.h"

namespace halvex {

namespace {

// The error of a failed launch, with the text GIO gives and a stable code: the errno that
// GIO's own code stands for, or "NO_HANDLER" when no program handles the type, else
// "OPEN_FAILED" (a program that could not start, one that needs a terminal).
Error gio_error(const GError* error) {
    Error out{error ? error->message : "could not start the default application"};
    out.tag = "OPEN_FAILED";
    if (error == nullptr || error->domain != G_IO_ERROR) return out;
    switch (error->code) {
        case G_IO_ERROR_NOT_FOUND:
            out.code = ENOENT;
            break;
        case G_IO_ERROR_PERMISSION_DENIED:
            out.code = EACCES;
            break;
        case G_IO_ERROR_NOT_DIRECTORY:
            out.code = ENOTDIR;
            break;
        case G_IO_ERROR_NO_SPACE:
            out.code = ENOSPC;
            break;
        case G_IO_ERROR_READ_ONLY:
            out.code = EROFS;
            break;
        case G_IO_ERROR_NOT_SUPPORTED:
            out.tag = "NO_HANDLER";
            break;
        default:
            break;
    }
    return out;
}

bool needs_terminal(GAppInfo* app) {
    return G_IS_DESKTOP_APP_INFO(app) &&
           g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal");
}

// The program for plain text, when `path` is a text file whose own type has no usable
// handler (none, or one that needs a terminal) and that program needs none; else null.
GObjectPtr<GAppInfo> text_handler_instead(const std::string& path) {
    const auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    const auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info(
        file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
        G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return {};
    const char* type = g_file_info_get_content_type(info.get());
    if (type == nullptr || !(g_content_type_is_a(type, "text/plain") ||
                             g_content_type_equals(type, "application/json"))) {
        return {};
    }
    const auto own = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type(type, FALSE));
    if (own && !needs_terminal(own.get())) return {};
    auto text = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type("text/plain", FALSE));
    if (!text || needs_terminal(text.get())) return {};
    return text;
}

using LaunchDone = std::function<void(Result<void>)>;

// The dialog GTK shows for a GtkFileChooserNative where no desktop portal is used: the
// file chooser dialog transient for `parent`. Null when a portal shows the dialog.
GtkWindow* fallback_dialog(GtkWindow* parent) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_window_get_transient_for(window) == parent) {
            found = window;
        }
    }
    g_list_free(toplevels);
    return found;
}

bool is_location_entry(GtkWidget* widget) {
    return widget != nullptr &&
           std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkFileChooserEntry";
}

// GTK's location bar (Ctrl+L) below `widget`, if it was made already.
void find_location_entry(GtkWidget* widget, gpointer found) {
    auto& entry = *static_cast<GtkWidget**>(found);
    if (entry != nullptr) return;
    if (is_location_entry(widget)) {
        entry = widget;
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), &find_location_entry, found);
    }
}

}  // namespace

std::optional<std::string> typed_folder(std::string_view text, const std::string& base) {
    std::string path(text);
    if (path == "~" || path.starts_with("~/")) path = g_get_home_dir() + path.substr(1);
    if (path.empty()) return std::nullopt;
    if (path.front() != '/') {
        if (base.empty()) return std::nullopt;
        path = base + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    return path;
}

struct GtkDesktop::OpenDialog {
    GtkDesktop* owner = nullptr;
    GObjectPtr<GtkFileChooserNative> chooser;
    gulong response_handler = 0;
    // GTK's own dialog behind the chooser where no portal is used, its location bar and
    // the handlers that let Enter take a folder typed there.
    GtkWindow* fallback = nullptr;
    GtkWidget* entry = nullptr;
    gulong focus_handler = 0;
    gulong key_handler = 0;
    std::function<void(std::vector<std::string>)> done;
};

GtkDesktop::GtkDesktop(GtkWindow* window, UiDispatcher& ui, PageChannel& page)
    : window_(window), ui_(ui), page_(page) {}

GtkDesktop::~GtkDesktop() = default;

template <class T>
T GtkDesktop::wait_for_ui(std::function<void(std::function<void(T)>)> start, T cancelled) {
    // Shared with the UI side, which may answer after this worker has given up.
    struct Slot {
        std::optional<T> answer;
    };
    auto slot = std::make_shared<Slot>();
    auto answer = [this, slot](T value) {
        {
            const std::lock_guard lock(mutex_);
            if (!slot->answer) slot->answer = std::move(value);
        }
        answered_.notify_all();
    };
    ui_.post([start = std::move(start), answer = std::move(answer)]() mutable { start(answer); });
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return slot->answer.has_value() || shut_down_; });
    return slot->answer ? std::move(*slot->answer) : std::move(cancelled);
}

std::vector<std::string> GtkDesktop::pick_source_files(
    const std::optional<std::string>& default_folder, const DialogTexts& texts) {
    return wait_for_ui<std::vector<std::string>>(
        [this, default_folder, texts](std::function<void(std::vector<std::string>)> answer) {
            run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, default_folder, texts, std::move(answer));
        },
        {});
}

std::optional<std::string> GtkDesktop::pick_output_directory(
    const std::optional<std::string>& default_folder, const DialogTexts& texts) {
    return wait_for_ui<std::optional<std::string>>(
        [this, default_folder, texts](std::function<void(std::optional<std::string>)> answer) {
            run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, default_folder, texts,
                        [answer = std::move(answer)](std::vector<std::string> paths) {
                            answer(paths.empty() ? std::nullopt
                                                 : std::optional<std::string>(paths.front()));
                        });
        },
        std::nullopt);
}

Result<void> GtkDesktop::open_path(const std::string& path) {
    Result<void> opened = wait_for_ui<Result<void>>(
        [this, path](std::function<void(Result<void>)> answer) { open_local(path, answer); },
        Result<void>());
    if (opened) return opened;
    // The page shows the path with the error, to be opened by hand.
    Error error = opened.cause();
    error.path = path;
    return error;
}

void GtkDesktop::open_local(const std::string& path, std::function<void(Result<void>)> done) {
    // GIO resolves a relative path against the working folder, as a file manager would.
    const auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    const std::string uri = take_gchar(g_file_get_uri(file.get()));
    const GObjectPtr<GAppInfo> text = text_handler_instead(path);
    if (!text) {
        launch_default(uri, std::move(done));
        return;
    }
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window_)));
    // GIO copies the list of addresses for the launch.
    GList* uris = g_list_append(nullptr, g_strdup(uri.c_str()));
    auto on_launched = +[](GObject* app, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<LaunchDone> finished(static_cast<LaunchDone*>(data));
        GError* raw_error = nullptr;
        const bool launched = g_app_info_launch_uris_finish(G_APP_INFO(app), result, &raw_error);
        const GErrorPtr error(raw_error);
        (*finished)(launched ? Result<void>() : Result<void>(gio_error(error.get())));
    };
    g_app_info_launch_uris_async(text.get(), uris, G_APP_LAUNCH_CONTEXT(context), nullptr,
                                 on_launched,
                                 std::make_unique<LaunchDone>(std::move(done)).release());
    g_list_free_full(uris, g_free);
    g_object_unref(context);
}

void GtkDesktop::close_window() {
    // Destroyed rather than closed: closing asks first during a run, and this is the answer.
    GtkWindow* window = window_;
    ui_.post([window] { gtk_widget_destroy(GTK_WIDGET(window)); });
}

void GtkDesktop::emit(std::string_view event_name, std::string payload_json) {
    auto script = event_script(event_name, payload_json);
    if (!script) {
        std::fprintf(stderr, "halvex-extractor: dropped an event: %s\n", script.error().c_str());
        return;
    }
    page_.send(std::move(*script));
}

void GtkDesktop::run_chooser(GtkFileChooserAction action, const std::optional<std::string>& folder,
                             const DialogTexts& texts,
                             std::function<void(std::vector<std::string>)> done) {
    auto open = std::make_unique<OpenDialog>();
    open->owner = this;
    open->done = std::move(done);
    // The page's words; without a title GTK would show the program's name, the app id.
    const auto or_null = [](const std::string& text) {
        return text.empty() ? nullptr : text.c_str();
    };
    open->chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        or_null(texts.title), window_, action, or_null(texts.accept), or_null(texts.cancel)));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN) {
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
        // GTK's patterns are case-sensitive: brackets make them match any letter case.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "MPEG-TS");
        for (const char* pattern :
             {"*.[tT][sS]", "*.[tT][rR][pP]", "*.[mM][tT][sS]", "*.[mM]2[tT][sS]"}) {
            gtk_file_filter_add_pattern(filter, pattern);
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // A real folder, never GTK's "Recent" list, in which a typed path cannot be chosen and
    // the folder chooser's accept button stays disabled.
    gtk_file_chooser_set_current_folder(chooser, folder ? folder->c_str() : g_get_home_dir());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    open->response_handler = g_signal_connect(
        open->chooser.get(), "response", G_CALLBACK(&GtkDesktop::on_chooser_response), open.get());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // GTK's own dialog, where no portal shows one: Enter on a folder typed in its location
    // bar goes to that folder, or in the folder dialog chooses it.
    open->fallback = fallback_dialog(window_);
    if (open->fallback != nullptr) {
        GtkWidget* entry = nullptr;
        find_location_entry(GTK_WIDGET(open->fallback), &entry);
        watch_location_entry(open.get(), entry);
        // The location bar is made when first asked for.
        open->focus_handler =
            g_signal_connect(open->fallback, "set-focus",
                             G_CALLBACK(+[](GtkWindow*, GtkWidget* focus, gpointer data) {
                                 if (is_location_entry(focus))
                                     watch_location_entry(static_cast<OpenDialog*>(data), focus);
                             }),
                             open.get());
    }
    open_dialogs_.push_back(std::move(open));
}

void GtkDesktop::watch_location_entry(OpenDialog* open, GtkWidget* entry) {
    if (entry == nullptr || open->entry != nullptr) return;
    // GTK destroys the location bar when the dialog goes back to its path bar, and may make
    // another one later.
    open->entry = entry;
    g_object_add_weak_pointer(G_OBJECT(entry), reinterpret_cast<gpointer*>(&open->entry));
    // After the entry's completion, which closes its list of matches on Enter and leaves
    // the key to the entry unless a match was picked from that list.
    open->key_handler =
        g_signal_connect(entry, "key-press-event", G_CALLBACK(&GtkDesktop::on_location_key), open);
    // The location bar would also insert the common start of the matching names after
    // what is typed ("rec" of rec2.ts and rec10.ts after "…/recs/"), selected, so that Enter
    // would answer a file that is not there. The list of matches below it stays.
    if (GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(entry))) {
        g_signal_connect(completion, "insert-prefix",
                         G_CALLBACK(+[](GtkEntryCompletion*, char*, gpointer) -> gboolean {
                             return TRUE;  // handled: nothing is inserted
                         }),
                         nullptr);
    }
}

gboolean GtkDesktop::on_location_key(GtkWidget* focus, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
        event->keyval != GDK_KEY_ISO_Enter) {
        return FALSE;
    }
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(focus));
    auto* open = static_cast<OpenDialog*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
    const std::string base = take_gchar(gtk_file_chooser_get_current_folder(chooser));
    const std::optional<std::string> folder = typed_folder(typed, base);
    // Anything else (a file's name, a completion the user took) is GTK's to answer.
    if (!folder) return FALSE;
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        // GTK would open the folder and answer its first subfolder.
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->chooser.get()));
        finish(open, {utf8_lossy(*folder)});
        return TRUE;
    }
    // The recordings dialog goes to the folder, where its files can be picked.
    gtk_entry_set_text(GTK_ENTRY(focus), (*folder == "/" ? *folder : *folder + "/").c_str());
    gtk_editable_set_position(GTK_EDITABLE(focus), -1);
    return FALSE;
}

void GtkDesktop::on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            const auto file = GObjectPtr<GFile>::adopt(G_FILE(item->data));
            // An item that is not a local file has no path and is left out.
            if (char* path = g_file_get_path(file.get()))
                paths.push_back(utf8_lossy(take_gchar(path)));
        }
        g_slist_free(files);
    }
    finish(open, std::move(paths));
}

void GtkDesktop::disconnect(OpenDialog* open) {
    g_signal_handler_disconnect(open->chooser.get(), open->response_handler);
    if (open->entry != nullptr) {
        g_signal_handler_disconnect(open->entry, open->key_handler);
        g_object_remove_weak_pointer(G_OBJECT(open->entry),
                                     reinterpret_cast<gpointer*>(&open->entry));
    }
    if (open->focus_handler != 0) g_signal_handler_disconnect(open->fallback, open->focus_handler);
}

void GtkDesktop::finish(OpenDialog* open, std::vector<std::string> paths) {
    auto done = std::move(open->done);
    disconnect(open);
    // A signal being emitted holds its own reference to the dialog while it runs.
    auto& list = open->owner->open_dialogs_;
    list.remove_if([open](const std::unique_ptr<OpenDialog>& d) { return d.get() == open; });
    done(std::move(paths));
}

void GtkDesktop::show_message(const std::string& text, const std::string& kind,
                              std::function<void()> closed) {
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(
        window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
    auto on_response = +[](GtkDialog* d, int, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        gtk_widget_destroy(GTK_WIDGET(d));
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response),
        std::make_unique<std::function<void()>>(std::move(closed)).release(),
        [](gpointer data, GClosure*) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        },
        G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
}

void GtkDesktop::launch_default(const std::string& uri, std::function<void(Result<void>)> done) {
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window_)));
    auto on_launched = +[](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<LaunchDone> finished(static_cast<LaunchDone*>(data));
        GError* raw_error = nullptr;
        const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw_error);
        const GErrorPtr error(raw_error);
        (*finished)(launched ? Result<void>() : Result<void>(gio_error(error.get())));
    };
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
        std::make_unique<LaunchDone>(std::move(done)).release());
    g_object_unref(context);
}

void GtkDesktop::shutdown() {
    {
        const std::lock_guard lock(mutex_);
        shut_down_ = true;
    }
    answered_.notify_all();
    for (auto& open : open_dialogs_) {
        disconnect(open.get());
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser.get()));
    }
    open_dialogs_.clear();
}

}  // namespace halvex
