// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/command_table.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "logging/diagnostics_recorder.h"
#include "logging/log_folder.h"
#include "logging/report.h"
#include "main/core/qr_image.h"
#include "platform/writable_folder.h"

namespace halvex {

namespace {

// Answers: objects keep their members in the order they are written.
using json = nlohmann::ordered_json;

// What an argument must be. A missing (or null) argument of kind optional_text counts as
// null; one of kind optional_flag takes the default its handler gives.
enum class ArgKind { text, optional_text, text_list, optional_flag };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// Arguments that have passed their checks: the accessors cannot fail.
class Args {
  public:
    explicit Args(const nlohmann::json& object) : object_(object) {}

    std::string text(std::string_view key) const { return at(key).get<std::string>(); }

    std::optional<std::string> optional_text(std::string_view key) const {
        const nlohmann::json* value = find(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return value->get<std::string>();
    }

    bool optional_flag(std::string_view key, bool missing) const {
        const nlohmann::json* value = find(key);
        return value != nullptr && value->is_boolean() ? value->get<bool>() : missing;
    }

    std::vector<std::string> text_list(std::string_view key) const {
        return at(key).get<std::vector<std::string>>();
    }

  private:
    const nlohmann::json* find(std::string_view key) const {
        if (!object_.is_object()) return nullptr;
        const auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }
    const nlohmann::json& at(std::string_view key) const { return *find(key); }

    const nlohmann::json& object_;
};

bool has_kind(const nlohmann::json* value, ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            return value != nullptr && value->is_string();
        case ArgKind::optional_text:
            return value == nullptr || value->is_null() || value->is_string();
        case ArgKind::optional_flag:
            return value == nullptr || value->is_null() || value->is_boolean();
        case ArgKind::text_list:
            if (value == nullptr || !value->is_array()) return false;
            for (const nlohmann::json& element : *value) {
                if (!element.is_string()) return false;
            }
            return true;
    }
    return false;
}

std::string_view kind_text(ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            return "a string";
        case ArgKind::optional_text:
            return "a string or null";
        case ArgKind::text_list:
            return "an array of strings";
        case ArgKind::optional_flag:
            return "a boolean or null";
    }
    return "";
}

struct Context {
    AppState& state;
    DesktopServices& desktop;
};

using Handler = Result<json> (*)(const Context&, const Args&);

struct Command {
    std::string_view name;
    CommandThread thread;
    ArgSpec args[4];  // unused places have an empty key
    Handler run;
};

// A value the page gets from a Result of the engine: the value, or the error text.
template <class T>
Result<json> answer(Result<T> result) {
    if (!result) return result.cause();
    return json(std::move(result).value());
}

// The folder a dialog opens in: `path` when it names an existing folder (links followed).
std::optional<std::string> existing_folder(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(*path, error)) return std::nullopt;
    return path;
}

// The dialog's words as the page gives them ("title", "acceptLabel", "cancelLabel"); each
// one it leaves out or sends empty is `fallback`'s.
DialogTexts dialog_texts(const Args& args, DialogTexts fallback) {
    const auto take = [&args](std::string_view key, std::string& text) {
        std::optional<std::string> given = args.optional_text(key);
        if (given && !given->empty()) text = std::move(*given);
    };
    take("title", fallback.title);
    take("acceptLabel", fallback.accept);
    take("cancelLabel", fallback.cancel);
    return fallback;
}

Result<json> pick_source_files(const Context& context, const Args& args) {
    return json(context.desktop.pick_source_files(
        existing_folder(args.optional_text("defaultPath")),
        dialog_texts(args, {.title = "Choose recordings", .accept = "Add", .cancel = "Cancel"})));
}

// A folder is refused when it is picked, not when the run starts: one where no file can be
// written (no permission, a read-only or full drive) fails with that error, its path being
// the folder.
Result<json> pick_output_directory(const Context& context, const Args& args) {
    const std::optional<std::string> chosen = context.desktop.pick_output_directory(
        existing_folder(args.optional_text("defaultPath")),
        dialog_texts(
            args, {.title = "Choose the output folder", .accept = "Choose", .cancel = "Cancel"}));
    if (!chosen) return json(nullptr);
    if (Result<void> writable = check_writable_folder(*chosen); !writable) return writable.cause();
    return json(*chosen);
}

Result<json> close_window(const Context& context, const Args&) {
    context.desktop.close_window();
    return json(nullptr);
}

// One query, on the UI thread: an existing folder that this user may write into (a
// read-only file system says no as well).
Result<json> validate_directory(const Context&, const Args& args) {
    std::string path = args.text("path");
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return json(nullptr);
    if (::access(path.c_str(), W_OK) != 0) return json(nullptr);
    return json(std::move(path));
}

Result<json> start_extraction(const Context& context, const Args& args) {
    DesktopServices& desktop = context.desktop;
    RecorderOutputs outputs{
        .report_ready =
            [&desktop](const DiagnosticReportReady& ready) {
                desktop.emit("diagnostic-report-ready", to_json(ready));
            },
        .extraction_event =
            [&desktop](const ExtractionEvent&, std::string_view event_json) {
                desktop.emit("extraction-event", std::string(event_json));
            },
    };
    // Repair unless the page asks for the best-copy rule with "repair": false. With
    // "follow": true the last recording is read as it grows, until it has not grown for the
    // idle time (30 s), is truncated or replaced, or the run is cancelled.
    ExtractionOptions options;
    options.repair = args.optional_flag("repair", options.repair);
    options.follow = args.optional_flag("follow", options.follow);
    Result<void> started =
        context.state.extraction.start(args.text_list("sourcePaths"), args.text("outputDir"),
                                       diagnostics_recorder_factory(outputs), options);
    if (!started) return started.cause();
    return json(nullptr);
}

Result<json> cancel_extraction(const Context& context, const Args&) {
    context.state.extraction.cancel();
    return json(nullptr);
}

// The share state in its one JSON form.
json share_state_json(const WifiShareState& state) {
    return json::parse(to_json(state));
}

Result<json> start_wifi_share(const Context& context, const Args& args) {
    return share_state_json(halvex::start_wifi_share(context.state.share, args.text("outputDir")));
}

Result<json> stop_wifi_share(const Context& context, const Args&) {
    return share_state_json(halvex::stop_wifi_share(context.state.share));
}

Result<json> get_wifi_share_state(const Context& context, const Args&) {
    return share_state_json(halvex::get_wifi_share_state(context.state.share));
}

Result<json> generate_qr(const Context&, const Args& args) {
    return answer(halvex::generate_qr(args.text("url")));
}

Result<json> open_path(const Context& context, const Args& args) {
    Result<void> opened = context.desktop.open_path(args.text("path"));
    if (!opened) return opened.cause();
    return json(nullptr);
}

Result<json> get_app_version(const Context&, const Args&) {
    return json(std::string(kAppVersion));
}

Result<json> get_diagnostic_log_dir(const Context&, const Args&) {
    return answer(halvex::get_diagnostic_log_dir());
}

Result<json> read_last_diagnostic_report(const Context&, const Args& args) {
    Result<std::optional<std::string>> report =
        halvex::read_last_diagnostic_report(args.text("outputDir"));
    if (!report) return report.cause();
    return *report ? json(**report) : json(nullptr);
}

using enum CommandThread;
using enum ArgKind;

const Command kCommands[] = {
    {"pick_source_files",
     worker,
     {{"defaultPath", optional_text},
      {"title", optional_text},
      {"acceptLabel", optional_text},
      {"cancelLabel", optional_text}},
     pick_source_files},
    {"pick_output_directory",
     worker,
     {{"defaultPath", optional_text},
      {"title", optional_text},
      {"acceptLabel", optional_text},
      {"cancelLabel", optional_text}},
     pick_output_directory},
    {"validate_directory", ui, {{"path", text}}, validate_directory},
    {"start_extraction",
     worker,
     {{"sourcePaths", text_list},
      {"outputDir", text},
      {"repair", optional_flag},
      {"follow", optional_flag}},
     start_extraction},
    {"cancel_extraction", worker, {}, cancel_extraction},
    {"start_wifi_share", worker, {{"outputDir", text}}, start_wifi_share},
    {"stop_wifi_share", worker, {}, stop_wifi_share},
    {"get_wifi_share_state", worker, {}, get_wifi_share_state},
    {"generate_qr", worker, {{"url", text}}, generate_qr},
    {"open_path", worker, {{"path", text}}, open_path},
    {"get_app_version", ui, {}, get_app_version},
    {"get_diagnostic_log_dir", worker, {}, get_diagnostic_log_dir},
    {"read_last_diagnostic_report", worker, {{"outputDir", text}}, read_last_diagnostic_report},
    {"close_window", worker, {}, close_window},
};

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

CommandTable::CommandTable(AppState& state, DesktopServices& desktop)
    : state_(state), desktop_(desktop) {}

std::optional<CommandThread> CommandTable::thread_of(std::string_view name) const {
    const Command* command = find_command(name);
    if (command == nullptr) return std::nullopt;
    return command->thread;
}

Result<json> CommandTable::call(std::string_view name, const nlohmann::json& args) const {
    const Command* command = find_command(name);
    if (command == nullptr) return Error{"unknown command: " + std::string(name)};
    for (const ArgSpec& spec : command->args) {
        if (spec.key.empty()) continue;
        const nlohmann::json* value = nullptr;
        if (args.is_object()) {
            const auto found = args.find(spec.key);
            if (found != args.end()) value = &*found;
        }
        if (!has_kind(value, spec.kind)) {
            return Error{
                std::string(name) + ": argument \"" + std::string(spec.key) + "\" " +
                (value == nullptr ? "is missing" : "is not " + std::string(kind_text(spec.kind)))};
        }
    }
    return command->run(Context{state_, desktop_}, Args(args));
}

}  // namespace halvex
