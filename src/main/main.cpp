// SPDX-License-Identifier: GPL-3.0-or-later
// halvex-extractor: the desktop application. One window shows the embedded page, which
// reaches the application only through appBridge.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/close_guard.h"
#include "main/core/app_state.h"
#include "main/core/command_table.h"
#include "main/gtk_desktop.h"
#include "main/main_window.h"
#include "main/page_bridge.h"
#include "main/page_channel.h"
#include "main/shell_config.h"
#include "main/ui_dispatcher.h"
#include "main/worker_pool.h"

namespace {

// Commands that block (a file dialog holds its worker until it closes) must not starve
// the others.
constexpr std::size_t kCommandWorkers = 4;

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "halvex-extractor: %s\n", text.c_str());
    std::exit(1);
}

// True when the machine has a GPU render node (/dev/dri/renderD*), which WebKit's DMA-BUF
// renderer draws with.
bool has_render_node() {
    DIR* dri = opendir("/dev/dri");
    if (dri == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(dri)) {
        if (std::string_view(entry->d_name).starts_with("renderD")) {
            found = true;
            break;
        }
    }
    closedir(dri);
    return found;
}

// WebKit's DMA-BUF renderer leaves the window empty on NVIDIA's driver under Wayland, and
// on machines without a GPU render node (virtual machines, VNC and other GPU-less X
// servers). Turning it off elsewhere would only slow rendering, and the user's own choice
// wins. Runs before any thread exists, since it changes the environment.
void avoid_blank_window() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* backend = std::getenv("GDK_BACKEND");
    const bool on_wayland =
        wayland != nullptr && *wayland != '\0' &&
        (backend == nullptr || std::string_view(backend).starts_with("wayland"));
    const bool nvidia = access("/proc/driver/nvidia/version", F_OK) == 0;
    if ((on_wayland && nvidia) || !has_render_node()) {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

// The one switch the program knows; WebKit's WebDriver passes it to start a session.
bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    }
    return false;
}

constexpr char kHelp[] =
    "Usage: halvex-extractor [OPTION]\n\n"
    "Opens the " HALVEX_PRODUCT_NAME
    " window: choose transport-stream recordings and an output folder,\n"
    "rebuild the broadcast files they carry, and share the folder with phones over Wi-Fi.\n"
    "The command-line tool is halvex(1).\n\n"
    "  --display=DISPLAY  the X display to use (GTK's option)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         show this help and exit\n";

// --version and --help answer on standard output, without a display.
bool answered_without_window(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("halvex-extractor %s\n", HALVEX_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
    }
    return false;
}

// Anything on the command line besides GTK's own options (--display, --gtk-module, ...) and
// --automation is a usage error: said on standard error with status 2, before any display
// is needed. GTK reads its options again when it starts.
bool arguments_are_usable(int argc, char** argv) {
    gboolean automation = FALSE;
    GOptionEntry entries[] = {
        {"automation", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, &automation, nullptr, nullptr},
        {},
    };
    const std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
        g_option_context_new(nullptr), &g_option_context_free);
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    g_option_context_add_group(context.get(), gtk_get_option_group(FALSE));
    std::vector<char*> copy(argv, argv + argc);
    int count = argc;
    char** rest = copy.data();
    GError* error = nullptr;
    const char* problem = nullptr;
    std::string text;
    if (!g_option_context_parse(context.get(), &count, &rest, &error)) {
        text = error != nullptr ? error->message : "the command line cannot be read";
        if (error != nullptr) g_error_free(error);
        problem = text.c_str();
    } else if (count > 1) {
        text = std::string("unexpected argument '") + rest[1] + "'";
        problem = text.c_str();
    }
    if (problem == nullptr) return true;
    std::fprintf(stderr, "halvex-extractor: %s\nRun 'halvex-extractor --help' for its options.\n",
                 problem);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvex;
    if (answered_without_window(argc, argv)) return 0;
    avoid_blank_window();

    AppState state;
    auto config = assemble_shell_config_on_large_stack();
    if (!config) fatal(config.error());
    // The desktop matches the window with its entry and icon by this name (the Wayland
    // app id and the X11 class).
    g_set_prgname(config->app_id.c_str());
    if (!arguments_are_usable(argc, argv)) return 2;
    if (!gtk_init_check(&argc, &argv)) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
            fatal("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        }
        fatal(std::string("cannot open the display ") +
              (wayland != nullptr && *wayland != '\0' ? wayland : x11));
    }
    const bool automation = automation_requested(argc, argv);

    UiDispatcher ui(g_main_context_default());
    WorkerPool workers(kCommandWorkers, "halvex-command");
    MainWindow window(*config, automation);
    PageChannel page(window.view(), config->origin(), ui);
    GtkDesktop desktop(window.window(), ui, page);
    const CommandTable commands(state, desktop);
    PageBridge bridge(window.view(), config->origin(), commands, desktop, page, workers);
    bridge.install(window.content());
    // Ctrl+Q and Ctrl+W close the window; during a run the page asks first.
    const CloseGuard close_guard(window.window(), window.view(), config->origin(),
                                 [&state] { return state.extraction.running(); });
    window.show_and_load();

    gtk_main();

    // The window is gone. From here on nothing reaches the UI thread (posts are dropped),
    // and commands waiting for a dialog get its cancelled answer.
    ui.close();
    desktop.shutdown();
    // Once the command workers have stopped, no command can start a run or a share.
    workers.stop();
    // A run still going is cancelled and waited for: it keeps the file it was receiving as
    // truncated and writes its report and session log. Its events go to the closed queue.
    // The desktop services its events pass through are destroyed only after this.
    state.extraction.cancel();
    stop_wifi_share(state.share);
    state.extraction.wait();
    return 0;
}
