#include "main/gtk_desktop.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

}  // namespace

struct GtkDesktop::OpenDialog {
    GtkDesktop* owner = nullptr;
    GObjectPtr<GtkFileChooserNative> chooser;
    gulong response_handler = 0;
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
    const std::optional<std::string>& default_folder) {
    return wait_for_ui<std::vector<std::string>>(
        [this, default_folder](std::function<void(std::vector<std::string>)> answer) {
            run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, default_folder, std::move(answer));
        },
        {});
}

std::optional<std::string> GtkDesktop::pick_output_directory(
    const std::optional<std::string>& default_folder) {
    return wait_for_ui<std::optional<std::string>>(
        [this, default_folder](std::function<void(std::optional<std::string>)> answer) {
            run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, default_folder,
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

void GtkDesktop::emit(std::string_view event_name, std::string payload_json) {
    auto script = event_script(event_name, payload_json);
    if (!script) {
        std::fprintf(stderr, "halvex-extractor: dropped an event: %s\n", script.error().c_str());
        return;
    }
    page_.send(std::move(*script));
}

void GtkDesktop::run_chooser(GtkFileChooserAction action, const std::optional<std::string>& folder,
                             std::function<void(std::vector<std::string>)> done) {
    // No title: the dialog's own default shows, as for the system's pickers.
    auto open = std::make_unique<OpenDialog>();
    open->owner = this;
    open->done = std::move(done);
    open->chooser = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(nullptr, window_, action, nullptr, nullptr));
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
    if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    open->response_handler = g_signal_connect(
        open->chooser.get(), "response", G_CALLBACK(&GtkDesktop::on_chooser_response), open.get());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    open_dialogs_.push_back(std::move(open));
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
    auto done = std::move(open->done);
    g_signal_handler_disconnect(dialog, open->response_handler);
    // The signal holds its own reference to the dialog while it runs.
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
        g_signal_handler_disconnect(open->chooser.get(), open->response_handler);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser.get()));
    }
    open_dialogs_.clear();
}

}  // namespace halvex
