// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/core/command_table.h"
#include "main/gobject_ptr.h"
#include "main/page_channel.h"
#include "main/ui_dispatcher.h"

namespace halvex {

// The folder a path typed in a folder dialog's location bar names: `text` as an absolute
// path, under the home folder for "~/", else under `base` (the folder the dialog shows),
// without trailing slashes; nullopt unless it names an existing folder.
std::optional<std::string> typed_folder(std::string_view text, const std::string& base);

// The desktop around the commands, with GTK: file dialogs (GtkFileChooserNative, so that
// desktop portals are used where present), opening with the default handler (GIO, never
// a shell), message dialogs, and events into the page. Dialogs and launches happen on the
// UI thread; the DesktopServices members, called on command workers, wait for them.
class GtkDesktop final : public DesktopServices {
  public:
    GtkDesktop(GtkWindow* window, UiDispatcher& ui, PageChannel& page);
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    std::vector<std::string> pick_source_files(const std::optional<std::string>& default_folder,
                                               const DialogTexts& texts) override;
    std::optional<std::string> pick_output_directory(
        const std::optional<std::string>& default_folder, const DialogTexts& texts) override;
    Result<void> open_path(const std::string& path) override;
    void close_window() override;
    void emit(std::string_view event_name, std::string payload_json) override;

    // UI thread. Shows `text` in a message dialog modal to the window, with the icon of
    // `kind` ("error", "warning", else information); `closed` runs when the user closes it.
    void show_message(const std::string& text, const std::string& kind,
                      std::function<void()> closed);

    // UI thread. Hands `uri` to the desktop's default handler for its scheme or file type
    // without waiting for the program; `done` gets the launcher's error, if any, with its
    // code (gio_error).
    void launch_default(const std::string& uri, std::function<void(Result<void>)> done);

    // UI thread. Opens the file or folder `path` as launch_default does, except a text file
    // (a report in JSON) whose type has no handler, or one that needs a terminal: that opens
    // in the desktop's program for plain text instead.
    void open_local(const std::string& path, std::function<void(Result<void>)> done);

    // UI thread, once the window is gone: closes open dialogs and releases every command
    // still waiting, with the answer of a cancelled dialog.
    void shutdown();

  private:
    struct OpenDialog;

    // Runs `start` on the UI thread and blocks the calling worker until `start`'s answer
    // callback is called, or until shutdown(), which answers `cancelled`.
    template <class T>
    T wait_for_ui(std::function<void(std::function<void(T)>)> start, T cancelled);

    // UI thread: shows a file chooser in `folder` (else the home folder) with `texts`, and
    // calls `done` with the chosen local paths (empty when cancelled).
    void run_chooser(GtkFileChooserAction action, const std::optional<std::string>& folder,
                     const DialogTexts& texts, std::function<void(std::vector<std::string>)> done);
    static void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer open);
    static void watch_location_entry(OpenDialog* open, GtkWidget* entry);
    static gboolean on_location_key(GtkWidget* entry, GdkEventKey* event, gpointer open);
    // Forgets the dialog and hands `paths` to its caller.
    static void finish(OpenDialog* open, std::vector<std::string> paths);
    // Disconnects what watches the dialog, before it is forgotten.
    static void disconnect(OpenDialog* open);

    GtkWindow* window_;
    UiDispatcher& ui_;
    PageChannel& page_;
    std::list<std::unique_ptr<OpenDialog>> open_dialogs_;  // UI thread only

    std::mutex mutex_;
    std::condition_variable answered_;
    bool shut_down_ = false;
};

}  // namespace halvex
