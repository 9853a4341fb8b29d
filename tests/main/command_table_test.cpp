// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/command_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/bridge_message.h"
#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// Answers keep their members in order, so they compare in order too.
using json = nlohmann::ordered_json;
using test::TempDir;

// Scripted answers for the dialogs and the launcher; records what the commands asked.
class FakeDesktop final : public DesktopServices {
  public:
    // What the file dialog answers; left empty, it plays a dialog that was cancelled.
    std::vector<std::string> chosen_files;
    // What the folder dialog answers; nullopt stands for cancelling.
    std::optional<std::string> chosen_folder;
    // Once set, open_path fails with this error on each call.
    std::optional<Error> open_error;

    // Both dialogs append to this list and the next one, so an index tells the order of the calls
    // and not which dialog was shown.
    std::vector<std::optional<std::string>> dialog_folders;
    std::vector<DialogTexts> dialog_texts;
    std::vector<std::string> opened;

    std::vector<std::string> pick_source_files(const std::optional<std::string>& folder,
                                               const DialogTexts& texts) override {
        dialog_folders.push_back(folder);
        dialog_texts.push_back(texts);
        return chosen_files;
    }
    std::optional<std::string> pick_output_directory(const std::optional<std::string>& folder,
                                                     const DialogTexts& texts) override {
        dialog_folders.push_back(folder);
        dialog_texts.push_back(texts);
        return chosen_folder;
    }
    void close_window() override {}
    Result<void> open_path(const std::string& path) override {
        // Recorded before the result is chosen, so failed attempts are listed too.
        opened.push_back(path);
        if (open_error) return *open_error;
        return {};
    }
    void emit(std::string_view name, std::string payload) override {
        // A run emits its events while the test's thread may be reading them, so both lists and
        // the flag are touched only under this lock.
        std::lock_guard lock(mutex_);
        // The text is kept beside the parsed value, because parsing loses the spelling of escapes,
        // and one test compares exactly that. Both lists grow under the same lock, so equal
        // indexes mean the same event.
        payloads_.push_back(payload);
        events_.push_back({std::string(name), json::parse(payload)});
        // The report announcement goes under another event name, so it can't end the wait.
        if (name == "extraction-event" && events_.back().second["type"] == "finished") {
            finished_ = true;
            changed_.notify_all();
        }
    }

    // The payload texts as sent, in order; call after wait_for_finished.
    std::vector<std::string> payloads() {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

    // The events sent so far, once a "finished" extraction event has arrived.
    std::vector<std::pair<std::string, json>> wait_for_finished() {
        std::unique_lock lock(mutex_);
        // The predicate covers a run that finished before the wait began. After 60 seconds the
        // expectation fails without leaving the function, and the events received so far are
        // returned.
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_; }));
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, json>> events_;
    std::vector<std::string> payloads_;
    // Never set back, so a second run on the same fake would not be waited for. Tests with several
    // runs build a new Fixture for each.
    bool finished_ = false;
};

// The order of the members matters: the table is built from the two above it, so they must be
// constructed first and destroyed after it.
struct Fixture {
    AppState state;
    FakeDesktop desktop;
    CommandTable table{state, desktop};
};

TEST(CommandTable, EveryCommandRunsOnItsThread) {
    Fixture f;
    // Looking up the thread does not run the command, so the names can be checked without
    // arguments or a desktop.
    const std::vector<std::string> worker_commands = {"pick_source_files",
                                                      "pick_output_directory",
                                                      "start_extraction",
                                                      "cancel_extraction",
                                                      "start_wifi_share",
                                                      "stop_wifi_share",
                                                      "get_wifi_share_state",
                                                      "generate_qr",
                                                      "open_path",
                                                      "get_diagnostic_log_dir",
                                                      "read_last_diagnostic_report",
                                                      "close_window"};
    for (const std::string& name : worker_commands) {
        EXPECT_EQ(f.table.thread_of(name), CommandThread::worker) << name;
    }
    // Of the commands checked here, these two are the ones answered on the UI thread.
    EXPECT_EQ(f.table.thread_of("validate_directory"), CommandThread::ui);
    EXPECT_EQ(f.table.thread_of("get_app_version"), CommandThread::ui);
    // Names are matched exactly, case included; an unknown name has no thread.
    EXPECT_EQ(f.table.thread_of("Get_App_Version"), std::nullopt);
    EXPECT_EQ(f.table.thread_of(""), std::nullopt);
}

TEST(CommandTable, BadArgumentsFailBeforeTheCommandRuns) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // "Missing" and "of the wrong type" are separate errors. For a required argument null is the
    // wrong type, while optional ones accept null and say so in their message. Arguments that are
    // not an object at all, such as an array or null, are reported as a missing argument. The last
    // name nearly matches a real command and must not be taken for it.
    const std::vector<Case> cases = {
        {"validate_directory", json::object(), "validate_directory: argument \"path\" is missing"},
        {"validate_directory",
         {{"path", nullptr}},
         "validate_directory: argument \"path\" is not a string"},
        {"validate_directory",
         {{"Path", "/tmp"}},
         "validate_directory: argument \"path\" is missing"},
        {"open_path", json::array({"/tmp"}), "open_path: argument \"path\" is missing"},
        {"generate_qr", {{"url", 7}}, "generate_qr: argument \"url\" is not a string"},
        {"pick_source_files",
         {{"defaultPath", 5}},
         "pick_source_files: argument \"defaultPath\" is not a string or null"},
        {"pick_output_directory",
         {{"defaultPath", json::array()}},
         "pick_output_directory: argument \"defaultPath\" is not a string or null"},
        {"pick_source_files",
         {{"title", 1}},
         "pick_source_files: argument \"title\" is not a string or null"},
        {"pick_output_directory",
         {{"acceptLabel", true}},
         "pick_output_directory: argument \"acceptLabel\" is not a string or null"},
        {"start_extraction",
         {{"sourcePaths", "a.ts"}, {"outputDir", "/tmp"}},
         "start_extraction: argument \"sourcePaths\" is not an array of strings"},
        {"start_extraction",
         {{"sourcePaths", {"a.ts", 1}}, {"outputDir", "/tmp"}},
         "start_extraction: argument \"sourcePaths\" is not an array of strings"},
        {"start_extraction",
         {{"sourcePaths", {"a.ts"}}},
         "start_extraction: argument \"outputDir\" is missing"},
        {"start_extraction",
         {{"sourcePaths", {"a.ts"}}, {"outputDir", "/tmp"}, {"repair", "yes"}},
         "start_extraction: argument \"repair\" is not a boolean or null"},
        {"start_wifi_share",
         {{"outputDir", false}},
         "start_wifi_share: argument \"outputDir\" is not a string"},
        {"read_last_diagnostic_report", nullptr,
         "read_last_diagnostic_report: argument \"outputDir\" is missing"},
        {"start_wifi_sharing", json::object(), "unknown command: start_wifi_sharing"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that the empty lists below speak for this call alone.
        Fixture f;
        const Result<json> result = f.table.call(c.command, c.args);
        ASSERT_FALSE(result.ok()) << c.command << " " << c.args;
        EXPECT_EQ(result.error(), c.error);
        // No dialog was shown and nothing was opened, so the check came before the command's
        // effect.
        EXPECT_TRUE(f.desktop.dialog_folders.empty());
        EXPECT_TRUE(f.desktop.opened.empty());
    }
}

TEST(CommandTable, AnswersOfTheImmediateAndStatelessCommands) {
    TempDir dir;
    test::write_file(dir / "file.ts", "x");
    const std::string folder = dir.path().string();
    struct Case {
        std::string command;
        json args;
        json answer;
    };
    // A folder is answered exactly as it was given, trailing slash included. Anything that is not
    // a folder gives null and not an error. Commands that need no arguments accept null and ignore
    // members they do not know.
    const std::vector<Case> cases = {
        {"get_app_version", nullptr, "2.0.0"},
        {"get_app_version", {{"unknown", 1}}, "2.0.0"},
        {"validate_directory", {{"path", folder}}, folder},
        {"validate_directory", {{"path", folder + "/"}}, folder + "/"},
        {"validate_directory", {{"path", (dir / "file.ts").string()}}, nullptr},
        {"validate_directory", {{"path", (dir / "gone").string()}}, nullptr},
        {"validate_directory", {{"path", ""}}, nullptr},
        {"read_last_diagnostic_report", {{"outputDir", folder}}, nullptr},
        {"get_wifi_share_state",
         json::object(),
         {{"running", false}, {"url", nullptr}, {"port", nullptr}, {"guessing", nullptr}}},
        {"cancel_extraction", json::object(), nullptr},
    };
    for (const Case& c : cases) {
        Fixture f;
        const Result<json> result = f.table.call(c.command, c.args);
        ASSERT_TRUE(result.ok()) << c.command << ": " << result.error();
        // The comparison includes member order, so the members of the share state must come in the
        // order listed above.
        EXPECT_EQ(*result, c.answer) << c.command << " " << c.args;
    }
}

TEST(CommandTable, DialogsOpenOnlyInAnExistingFolderAndAnswerTheirChoice) {
    TempDir dir;
    test::write_file(dir / "file.ts", "x");
    const std::string folder = dir.path().string();
    struct Case {
        json args;
        std::optional<std::string> dialog_folder;
    };
    // A usable default folder is handed on to the dialog. A file or a path that does not exist is
    // dropped without an error, and the dialog opens with no folder.
    const std::vector<Case> cases = {
        {json::object(), std::nullopt},
        {{{"defaultPath", nullptr}}, std::nullopt},
        {{{"defaultPath", folder}}, folder},
        {{{"defaultPath", (dir / "file.ts").string()}}, std::nullopt},
        {{{"defaultPath", (dir / "gone").string()}}, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.desktop.chosen_files = {"/r/a.ts", "/r/b.TS"};
        // This has to be a real folder: the picked one is checked before it is answered, so an
        // invented path would give an error.
        f.desktop.chosen_folder = folder;
        EXPECT_EQ(*f.table.call("pick_source_files", c.args), json({"/r/a.ts", "/r/b.TS"}));
        EXPECT_EQ(*f.table.call("pick_output_directory", c.args), json(folder));
        // Both commands treat the argument alike, so the same folder is recorded twice.
        EXPECT_EQ(f.desktop.dialog_folders,
                  (std::vector<std::optional<std::string>>{c.dialog_folder, c.dialog_folder}))
            << c.args;
    }

    Fixture cancelled;
    // Cancelling is a success for both commands, but the file dialog answers an empty array and
    // the folder dialog answers null.
    EXPECT_EQ(*cancelled.table.call("pick_source_files", json::object()), json::array());
    EXPECT_EQ(*cancelled.table.call("pick_output_directory", json::object()), json(nullptr));
}

// The output folder is refused when it is picked, with the error's code and the folder, so
// that the page can say why in its language at once rather than when the run starts.
TEST(CommandTable, AFolderWhereNothingCanBeWrittenIsRefusedWhenPicked) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    // Neither path is a folder, yet the codes differ, so the page can tell a missing folder from a
    // file in its place.
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "gone").string(), "ENOENT"},
        {(dir / "file").string(), "ENOTDIR"},
    };
    for (const auto& [folder, code] : cases) {
        Fixture f;
        f.desktop.chosen_folder = folder;
        const Result<json> picked = f.table.call("pick_output_directory", json::object());
        ASSERT_FALSE(picked.ok()) << folder;
        // The message is taken from the result itself, so the test fixes the code and the path and
        // leaves the wording open.
        EXPECT_EQ(error_json(picked.cause()),
                  (json{{"message", picked.error()}, {"code", code}, {"path", folder}}));
    }
    // A folder this user may not write into is forgotten at start as well (only a mount
    // namespace could make one read-only for root).
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir / "locked");
        // Read and execute without write: the folder can be listed and entered, but nothing can be
        // created in it.
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        Fixture f;
        f.desktop.chosen_folder = (dir / "locked").string();
        EXPECT_EQ(error_code(f.table.call("pick_output_directory", json::object()).cause()),
                  "EACCES");
        // validate_directory answers null for the same folder that the picker refuses with a code.
        // It is a question with a plain "no", and not a failure.
        EXPECT_EQ(*f.table.call("validate_directory", {{"path", (dir / "locked").string()}}),
                  json(nullptr));
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    }
}

// The page names its dialogs in its own language; what it leaves out, or sends empty, is
// the English word, never the program's name.
TEST(CommandTable, DialogsCarryThePageWords) {
    // Puts the three texts into a vector in the order title, accept, cancel, so that one
    // comparison covers them.
    const auto texts = [](const DialogTexts& t) {
        return std::vector<std::string>{t.title, t.accept, t.cancel};
    };
    Fixture f;
    const json persian = {{"title", "انتخاب فایل‌های ضبط‌شده"},
                          {"acceptLabel", "افزودن"},
                          {"cancelLabel", "لغو"}};
    ASSERT_TRUE(f.table.call("pick_source_files", persian).ok());
    ASSERT_TRUE(
        f.table.call("pick_output_directory", {{"title", ""}, {"cancelLabel", nullptr}}).ok());
    ASSERT_TRUE(f.table.call("pick_source_files", json::object()).ok());
    ASSERT_EQ(f.desktop.dialog_texts.size(), 3u);
    // Words supplied by the page arrive unchanged.
    EXPECT_EQ(texts(f.desktop.dialog_texts[0]),
              (std::vector<std::string>{"انتخاب فایل‌های ضبط‌شده", "افزودن",
                                        "لغو"}));
    // All three gaps are filled with the English defaults.
    EXPECT_EQ(texts(f.desktop.dialog_texts[1]),
              (std::vector<std::string>{"Choose the output folder", "Choose", "Cancel"}));
    // The defaults belong to the dialog: "Add" when choosing recordings, "Choose" when choosing
    // the output folder.
    EXPECT_EQ(texts(f.desktop.dialog_texts[2]),
              (std::vector<std::string>{"Choose recordings", "Add", "Cancel"}));
}

TEST(CommandTable, OpenPathAnswersTheLauncherError) {
    Fixture f;
    // The path does not exist, but the command does not check that. It hands the path to the
    // desktop, whose success becomes null.
    EXPECT_EQ(*f.table.call("open_path", {{"path", "/no/such/file"}}), json(nullptr));
    // The code and path set here must reach the page unchanged, as error_json shows below.
    f.desktop.open_error = Error{"Operation not supported", 0, {}, "/x", "NO_HANDLER"};
    const Result<json> failed = f.table.call("open_path", {{"path", "/x"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(
        error_json(failed.cause()),
        (json{{"message", "Operation not supported"}, {"code", "NO_HANDLER"}, {"path", "/x"}}));
    // Both paths were passed on, the failing one included.
    EXPECT_EQ(f.desktop.opened, (std::vector<std::string>{"/no/such/file", "/x"}));
}

TEST(CommandTable, GenerateQrAnswersADataUrl) {
    Fixture f;
    const Result<json> qr =
        f.table.call("generate_qr", {{"url", "http://127.0.0.1:8080/?t=0a1b2c"}});
    ASSERT_TRUE(qr.ok()) << qr.error();
    // rfind with position 0 can match only at the very start, so this tests the prefix without
    // searching the rest of the image data.
    EXPECT_EQ(qr->get<std::string>().rfind("data:image/png;base64,", 0), 0u);
}

TEST(CommandTable, CancelWithoutARunAndStartWithoutSources) {
    Fixture f;
    // With no run to stop, cancelling succeeds, so the page need not know whether one is active.
    const Result<json> cancelled = f.table.call("cancel_extraction", nullptr);
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(*cancelled, json(nullptr));

    // An empty array passes the check for an array of strings. The refusal comes from the command
    // itself, so its text has no "start_extraction:" in front and its cause carries a code.
    const Result<json> empty =
        f.table.call("start_extraction", {{"sourcePaths", json::array()}, {"outputDir", "/tmp"}});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "No source files selected");
    EXPECT_EQ(error_code(empty.cause()), "NO_SOURCES");
}

// A whole run through the table: events reach the desktop in order, the report is announced
// before "finished", and the files are in the folder.
TEST(CommandTable, ExtractionSendsItsEventsToThePage) {
    TempDir dir;
    // The session log goes below this folder, so it has to be set before the run starts. It keeps
    // the test out of the user's own state directory.
    test::ScopedEnv state_home{"XDG_STATE_HOME", (dir / "state").string()};
    test::write_file(dir / "rec.ts", test::pack_stream(record_bytes("a.txt", "hello") +
                                                       record_bytes("b/c.bin", "world!")));
    Fixture f;
    const Result<json> started = f.table.call(
        "start_extraction",
        {{"sourcePaths", {(dir / "rec.ts").string()}}, {"outputDir", (dir / "out").string()}});
    ASSERT_TRUE(started.ok()) << started.error();
    // The answer to starting is null; the outcome of the run arrives through the events.
    EXPECT_EQ(*started, json(nullptr));

    const auto events = f.desktop.wait_for_finished();
    // "finished" is an event sent by the run and not its end. Waiting here lets the run complete
    // before the test goes on to the files and the fixture is destroyed.
    f.state.extraction.wait();
    // A fatal check, because the code below indexes from both ends of the list.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().second["type"], "started");
    // The announcement is the last event but one, so the page knows where the report is by the
    // time it hears that the run is over.
    const auto& ready = events[events.size() - 2];
    EXPECT_EQ(ready.first, "diagnostic-report-ready");
    EXPECT_EQ(ready.second["reportPath"], (dir / "out" / "halvex-extraction-report.json").string());
    const auto& finished = events.back().second;
    EXPECT_EQ(finished["end_state"], "clean");
    EXPECT_EQ(finished["files"].size(), 2u);
    // The slash in the recorded name became a folder below the output folder.
    EXPECT_EQ(test::read_file(dir / "out" / "b" / "c.bin"), "world!");

    const Result<json> report =
        f.table.call("read_last_diagnostic_report", {{"outputDir", (dir / "out").string()}});
    ASSERT_TRUE(report.ok()) << report.error();
    // The command answers the report as a string holding JSON, so it has to be parsed a second
    // time.
    EXPECT_EQ(json::parse(report->get<std::string>())["totals"]["file_count"], 2);
}

// The JSON value the page receives from a script of event_script or answer_script, with
// the escapes that make it safe in a script undone: "<" and every character from U+0080 on
// back as UTF-8. Escapes the value's own text had (control characters, quotes) stay.
std::string page_json(const std::string& script, const std::string& open) {
    const std::size_t begin = script.find(open);
    EXPECT_NE(begin, std::string::npos) << script;
    // The two characters taken off the end are the script's closing ");".
    const std::string_view text = std::string_view(script).substr(
        begin + open.size(), script.size() - 2 - begin - open.size());
    // Reads the four hex digits after the backslash and "u" at position i.
    const auto code_at = [&](std::size_t i) {
        return static_cast<std::uint32_t>(
            std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16));
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (text[i + 1] != 'u' || (code_at(i) < 0x80 && code_at(i) != '<')) {
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        std::uint32_t code = code_at(i);
        // Five here and one from the loop make the six characters of the escape.
        i += 5;
        if (code >= 0xD800 && code < 0xDC00) {
            code = 0x10000 + ((code - 0xD800) << 10) + (code_at(i + 1) - 0xDC00);
            i += 6;
        }
        // Up to four bytes and a closing null, on which the append below depends. Code 0 can't cut
        // it short, because that escape was kept above.
        char utf8[5] = {};
        if (code < 0x80) {
            utf8[0] = static_cast<char>(code);
        } else if (code < 0x800) {
            // The shift binds before the "or". U+0633 gives 0xC0 | 0x18 = 0xD8 and 0x80 | 0x33 =
            // 0xB3.
            utf8[0] = static_cast<char>(0xC0 | code >> 6);
            utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8[0] = static_cast<char>(0xE0 | code >> 12);
            utf8[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8[0] = static_cast<char>(0xF0 | code >> 18);
            utf8[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8[3] = static_cast<char>(0x80 | (code & 0x3F));
        }
        out += utf8;
    }
    return out;
}

// What the page receives is what the engine wrote, members in the same order: each
// extraction event is its session log line, the report announcement and the share state
// their JSON form. The paths hold what the escaping changes or keeps: "<", a quote, control
// characters, Persian letters and a character beyond U+FFFF.
TEST(CommandTable, ThePageGetsTheJsonTheEngineWrote) {
    TempDir dir;
    test::ScopedEnv state_home{"XDG_STATE_HOME", (dir / "state").string()};
    const std::filesystem::path recording =
        dir / "rec <\"\x01\t\xD9\x82\xD8\xB3\xD9\x85\xD8\xAA \xF0\x9D\x84\x9E>" / "rec.ts";
    // The awkward characters are in the folder's name, so the folder has to be made before the
    // recording can be written.
    std::filesystem::create_directories(recording.parent_path());
    test::write_file(recording, test::pack_stream(record_bytes("\xD8\xB3.txt", "hello") +
                                                  record_bytes("b.bin", "world!")));
    const std::filesystem::path out = dir / "out <\xC3\xA9>";
    Fixture f;
    ASSERT_TRUE(f.table
                    .call("start_extraction",
                          {{"sourcePaths", {recording.string()}}, {"outputDir", out.string()}})
                    .ok());
    const auto events = f.desktop.wait_for_finished();
    f.state.extraction.wait();
    const std::vector<std::string> payloads = f.desktop.payloads();
    // The loop below pairs the two lists by index, so they must have the same length.
    ASSERT_EQ(payloads.size(), events.size());

    std::vector<std::string> received;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Result<std::string> script = event_script(events[i].first, payloads[i]);
        ASSERT_TRUE(script.ok()) << script.error();
        // The event name goes through script_json, so that the search finds it spelled as the
        // script spells it.
        const std::string open = "emit(" + script_json(events[i].first) + ",";
        if (events[i].first == "extraction-event") {
            // The session log has one event to a line; the payload has no line break of its own.
            received.push_back(page_json(*script, open) + "\n");
            continue;
        }
        EXPECT_EQ(events[i].first, "diagnostic-report-ready");
        // The session id differs from run to run and is taken from the event itself. The output
        // path can be inserted as it is, since neither "<" nor "é" is escaped in the engine's
        // JSON.
        EXPECT_EQ(page_json(*script, open),
                  "{\"sessionId\":" + events[i].second["sessionId"].dump() + ",\"reportPath\":\"" +
                      (out / "halvex-extraction-report.json").string() + "\",\"logDir\":\"" +
                      (dir / "state/HalvexExtractor/logs").string() + "\"}");
    }
    std::string log_lines;
    for (const auto& entry :
         std::filesystem::directory_iterator(dir / "state/HalvexExtractor/logs")) {
        // The state folder is new, so the log found here belongs to this run.
        if (entry.path().extension() == ".jsonl") log_lines = test::read_file(entry.path());
    }
    std::string page_lines;
    for (const std::string& line : received) page_lines += line;
    // Equal as a whole: the same events in the same order, with the same bytes. The report
    // announcement was left out of the page's lines because the log does not hold it.
    EXPECT_EQ(page_lines, log_lines);
    // Makes sure that the comparison had something to compare: the quote, the control character
    // and the tab are in the log with JSON's own escapes, and the Persian letter is there as raw
    // UTF-8.
    EXPECT_NE(log_lines.find("rec <\\\"\\u0001\\t\xD9\x82"), std::string::npos) << log_lines;

    // With a share running, the state carries real values instead of the nulls of a stopped one.
    ASSERT_TRUE(f.table.call("start_wifi_share", {{"outputDir", out.string()}}).ok());
    const Result<json> state = f.table.call("get_wifi_share_state", json::object());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(page_json(answer_script(5, state), "settle(5,true,"),
              to_json(get_wifi_share_state(f.state.share)));
    ASSERT_TRUE(f.table.call("stop_wifi_share", json::object()).ok());
}

// start_extraction repairs unless "repair" is false: then the best-copy rule keeps the copy
// cut short after the lost packet. Repaired, a file that lost a packet is written at its full
// size with the hole where the packet was, and the finished event says where.
TEST(CommandTable, StartExtractionRepairsUnlessRepairIsFalse) {
    TempDir dir;
    test::ScopedEnv state_home{"XDG_STATE_HOME", (dir / "state").string()};
    const std::string body = test::random_bytes(5000, 9);
    std::string stream = test::pack_stream(record_bytes("a.bin", body) + record_bytes("next", "n"));
    // Packets are 188 bytes, so this takes out the eleventh one whole, at offset 1880. Those after
    // it stay aligned, and the stream has a gap rather than garbage.
    stream.erase(10 * 188, 188);  // a service packet inside the body
    test::write_file(dir / "rec.ts", stream);
    struct Case {
        // An absent member and an explicit null are different inputs, and both must mean repair.
        std::optional<json> flag;  // nullopt: not given
        bool repaired;
    };
    const Case cases[] = {
        {std::nullopt, true}, {json(nullptr), true}, {json(true), true}, {json(false), false}};
    for (const Case& c : cases) {
        const std::string label = c.flag ? c.flag->dump() : "absent";
        SCOPED_TRACE(label);
        Fixture f;
        // Each case writes to its own folder, so no run meets files that another one left behind.
        const std::filesystem::path out = dir / ("out-" + label);
        json args = {{"sourcePaths", {(dir / "rec.ts").string()}}, {"outputDir", out.string()}};
        if (c.flag) args["repair"] = *c.flag;
        const Result<json> started = f.table.call("start_extraction", args);
        ASSERT_TRUE(started.ok()) << started.error();
        const auto events = f.desktop.wait_for_finished();
        f.state.extraction.wait();
        // In repair mode an incomplete file is settled at the end, after "next".
        json file;
        // Found by name, since its place in the list depends on the mode.
        for (const json& entry : events.back().second["files"]) {
            if (entry["name"] == "a.bin") file = entry;
        }
        // Still null if the name was not in the list, which would make the checks below
        // meaningless.
        ASSERT_TRUE(file.is_object());
        EXPECT_EQ(file["truncated"], true);
        if (c.repaired) {
            // Written at its declared size; with no other copy, nothing places the bytes
            // after the gap, so they are missing up to the end.
            EXPECT_EQ(file["size"], 5000);
            ASSERT_EQ(file["missing_ranges"].size(), 1u);
            EXPECT_EQ(file["missing_ranges"][0][1], 5000);
            // A packet carries 184 bytes of payload after its 4-byte header. The hole starts
            // before 5000 - 184 = 4816, so more than the one lost packet counts as missing.
            EXPECT_LT(file["missing_ranges"][0][0].get<int>(), 5000 - 184);
        } else {
            EXPECT_FALSE(file.contains("missing_ranges"));
            // Without repair the file has 4816 bytes, short by exactly the lost packet's payload,
            // and the event lists no ranges.
            EXPECT_EQ(file["size"], 5000 - 184);
        }
    }
}

// With "follow": true the run reads the recording as it grows: a file appended after the
// start is extracted, and the run goes on until it is cancelled.
TEST(CommandTable, StartExtractionFollowsTheRecordingUntilCancelled) {
    TempDir dir;
    test::ScopedEnv state_home{"XDG_STATE_HOME", (dir / "state").string()};
    const std::string body = test::random_bytes(5000, 3);
    const std::string stream = test::pack_stream(record_bytes("a.bin", body));
    // 1000 bytes are five whole packets (940 bytes) and 60 bytes of the sixth, so the recording
    // first ends inside a packet, as one still being written may.
    test::write_file(dir / "rec.ts", stream.substr(0, 1000));
    Fixture f;
    const json args = {{"sourcePaths", {(dir / "rec.ts").string()}},
                       {"outputDir", (dir / "out").string()},
                       {"follow", true}};
    ASSERT_TRUE(f.table.call("start_extraction", args).ok());
    {
        // The block closes the stream, which flushes the rest of the recording to disk before the
        // wait begins.
        std::ofstream rest(dir / "rec.ts", std::ios::binary | std::ios::app);
        rest << stream.substr(1000);
    }
    // A followed run does not finish by itself, so there is no event to wait for yet. The file is
    // polled instead, for at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (test::read_file(dir / "out/a.bin") != body &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Compared inside EXPECT_TRUE, so that a failure does not print thousands of random bytes.
    EXPECT_TRUE(test::read_file(dir / "out/a.bin") == body);
    // Must come before wait_for_finished: the "finished" event is sent only because of this
    // cancel.
    ASSERT_TRUE(f.table.call("cancel_extraction", json::object()).ok());
    const auto events = f.desktop.wait_for_finished();
    f.state.extraction.wait();
    EXPECT_EQ(events.back().second["end_state"], "cancelled");
    // Cancelling does not discard what was extracted; the file is still listed in the final event.
    EXPECT_EQ(events.back().second["files"][0]["name"], "a.bin");
}

}  // namespace
}  // namespace halvex
