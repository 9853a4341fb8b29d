#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND with a private X display (Xvfb), WebKit's WebDriver and fresh XDG folders,
# so that COMMAND can start and drive the desktop application; everything started here is
# stopped afterwards. When the system allows it, the whole run happens in a network
# namespace of its own with only a loopback interface: the application's Wi-Fi share then
# has no LAN address to use and serves on 127.0.0.1, and nothing reaches the real network.
#
# Usage: tools/app-session.sh COMMAND [ARG]...
# COMMAND sees WEBDRIVER_URL, DISPLAY, APP_SESSION_DIR (the fresh folders live under it)
# and APP_SESSION_NETNS (1 inside a private network namespace, 0 otherwise).
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG]..." >&2
    exit 2
fi

if [ -z "${APP_SESSION_INNER:-}" ]; then
    export APP_SESSION_INNER=1
    if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
        export APP_SESSION_NETNS=1
        exec unshare -n -- "$0" "$@"
    fi
    export APP_SESSION_NETNS=0
    echo "app-session: no private network namespace (needs root and unshare); the share is not exercised" >&2
fi

for tool in Xvfb WebKitWebDriver; do
    if ! command -v "$tool" >/dev/null; then
        echo "app-session: $tool is missing (Debian packages xvfb and webkit2gtk-driver)" >&2
        exit 1
    fi
done

if [ "$APP_SESSION_NETNS" = 1 ]; then
    ip link set lo up
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/halvex-app-session.XXXXXX")
xvfb_pid=""
driver_pid=""
bus_pid=""
command_pid=""
cleanup() {
    set +e
    for pid in $command_pid $driver_pid $bus_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    # The web process may still be writing its caches for a moment after the app ended.
    rm -rf "$dir" 2>/dev/null || { sleep 1; rm -rf "$dir"; }
}
trap cleanup EXIT
trap 'exit 143' TERM INT

export APP_SESSION_DIR=$dir
export XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache XDG_CONFIG_HOME=$dir/config
export XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset LOCALAPPDATA USERPROFILE WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# No settings daemon, no accessibility bus: keep GTK quiet about both.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# Folders and files the application opens go to a recorder instead of a real program.
# Tests read $dir/opened to see what was handed to the desktop.
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$dir/record-open.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$dir/opened"
SCRIPT
chmod +x "$dir/record-open.sh"
cat > "$XDG_DATA_HOME/applications/halvex-test-opener.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Opener for tests
Exec=$dir/record-open.sh %u
MimeType=inode/directory;application/json;x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
inode/directory=halvex-test-opener.desktop
application/json=halvex-test-opener.desktop
x-scheme-handler/http=halvex-test-opener.desktop
x-scheme-handler/https=halvex-test-opener.desktop
MIME

# Xvfb picks a free display number and writes it to the descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 "${APP_SESSION_SCREEN:-1280x1024x24}" -nolisten tcp \
    >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
# Up to 60 s: a loaded machine (parallel builds) can take more than 30 s to start Xvfb.
for _ in $(seq 600); do
    if read -r -t 0.1 -u "$display_fd" display && [ -n "$display" ]; then break; fi
done
exec {display_fd}<&-
if [ -z "$display" ]; then
    echo "app-session: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$display

# A session bus, as a desktop has; without one every process would try to start its own.
if command -v dbus-daemon >/dev/null; then
    dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
        3>"$dir/bus.address" 4>"$dir/bus.pid" 2>"$dir/bus.log" </dev/null
    bus_pid=$(cat "$dir/bus.pid")
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus.address")
    export DBUS_SESSION_BUS_ADDRESS
fi

if [ "$APP_SESSION_NETNS" = 1 ]; then
    port=4444
else
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$dir/webdriver.log" 2>&1 &
driver_pid=$!
export WEBDRIVER_URL=http://127.0.0.1:$port

# In the background, so that a signal reaches the traps above while COMMAND runs.
"$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
if [ "$status" -ne 0 ] && [ -s "$dir/webdriver.log" ]; then
    echo "--- WebKitWebDriver and application output:" >&2
    tail -n 40 "$dir/webdriver.log" >&2
fi
exit "$status"
