// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/core/app_state.h"
#include "platform/result.h"

namespace halvex {

// The words of a file dialog, in the page's language: its title and the labels of its
// accept and cancel buttons.
struct DialogTexts {
    std::string title;
    std::string accept;
    std::string cancel;
};

// What the commands need from the desktop around them. The window implements it with
// GTK; tests implement it with scripted answers. Every member may be called from a
// command worker thread (never from the UI thread), and `emit` from the extraction worker.
class DesktopServices {
  public:
    virtual ~DesktopServices() = default;

    // Shows the multi-file picker for recordings, modal to the window, and blocks until
    // it closes. `default_folder` is the folder to open in, already checked to exist; without
    // one the dialog opens in the home folder. Returns the chosen paths in the dialog's
    // order; empty when cancelled.
    virtual std::vector<std::string> pick_source_files(
        const std::optional<std::string>& default_folder, const DialogTexts& texts) = 0;

    // Shows the folder picker; nullopt when cancelled. Same rules as pick_source_files.
    virtual std::optional<std::string> pick_output_directory(
        const std::optional<std::string>& default_folder, const DialogTexts& texts) = 0;

    // Closes the window without asking, which ends the application: a run still going is
    // cancelled as the cancel button does (its report and log are written) and waited for.
    virtual void close_window() = 0;

    // Opens a file or folder with the desktop's default handler, without waiting and
    // without a shell. Fails with the launcher's error text.
    virtual Result<void> open_path(const std::string& path) = 0;

    // Sends one event to every listening page, in the order of the calls. `payload_json`
    // is a complete JSON value.
    virtual void emit(std::string_view event_name, std::string payload_json) = 0;
};

// Where a command runs: on the UI thread, answered before dispatch returns, or on a
// command worker.
enum class CommandThread { ui, worker };

// The commands the page may call, by name. GUI-free: a command takes the application
// state and its decoded arguments and answers a JSON value or an error text.
class CommandTable {
  public:
    CommandTable(AppState& state, DesktopServices& desktop);

    // The thread `name` runs on; nullopt for a name that is not a command.
    std::optional<CommandThread> thread_of(std::string_view name) const;

    // Decodes `args` (a JSON object; other keys are ignored) and runs the command.
    // Fails with "unknown command: <name>" for a name that is not a command, and with a
    // text naming the command and the argument when a required argument is missing or of
    // the wrong type; otherwise with the command's own error text. An object in the answer
    // has its members in the order the engine writes them.
    Result<nlohmann::ordered_json> call(std::string_view name, const nlohmann::json& args) const;

  private:
    AppState& state_;
    DesktopServices& desktop_;
};

}  // namespace halvex
