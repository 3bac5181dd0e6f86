#!/usr/bin/env bash
# The desktop entry that `make run` writes (scripts/write-desktop-entry)
# opens tarnock: links through xdg-open under a plain X server with no
# desktop environment, where xdg-open reads the Exec line itself: the link
# reaches the launcher the entry names, wherever the launcher lies: a path
# with spaces or other characters that need quoting runs through xdg-open
# and GLib's reader (gio launch) alike. Exits 77 (skipped) without Xvfb or
# xdg-open.
set -uo pipefail
src=$1
# The time scale rounded up to a whole number.
scale=$(awk -v s="${ROOST_TEST_TIME_SCALE:-1}" 'BEGIN { printf "%d", (s < 1 ? 1 : s) + 0.999 }')
for tool in Xvfb xdg-open; do
    command -v "$tool" >/dev/null || {
        echo "$tool is not installed; skipped"
        exit 77
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/roost-desktop-entry-XXXXXX")
xvfb_pid=""
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Waits up to $1 seconds (stretched by the time scale) for the command after it.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * scale * 10))
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A session of this user with nothing of a desktop environment in it.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION \
    KDE_SESSION_VERSION MATE_DESKTOP_SESSION_ID WAYLAND_DISPLAY BROWSER
export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config"
export XDG_DATA_DIRS="$work/system"
mkdir -p "$HOME" "$XDG_DATA_DIRS"

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# A launcher that records the arguments it was started with.
launcher_at() {
    local launcher=$1
    mkdir -p "$(dirname "$launcher")"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/opened.tmp" && mv "%s/opened.tmp" "%s/opened"\n' \
        "$work" "$work" "$work" >"$launcher"
    chmod 700 "$launcher"
}
entry="$XDG_DATA_HOME/applications/tarnockroost-dev.desktop"
link='tarnock://join/ABCD23?from=run'

# 1. The launcher path of a run profile: xdg-open hands the link over.
launcher="$work/checkout/.run-profile/tarnockroost-open"
launcher_at "$launcher"
"$src/scripts/write-desktop-entry" "$launcher" || fail "write-desktop-entry failed"
grep -qxF "Exec=$launcher %u" "$entry" || fail "the Exec line is not bare: $(grep '^Exec=' "$entry")"
[[ $(xdg-mime query default x-scheme-handler/tarnock) == tarnockroost-dev.desktop ]] ||
    fail "the entry is not the scheme's default"
out=$(xdg-open "$link" 2>&1) || fail "xdg-open failed: $out"
wait_for 20 test -f "$work/opened" || fail "the launcher never ran"
[[ $(cat "$work/opened") == "$link" ]] || fail "the launcher got: $(cat "$work/opened")"

# 2. Paths that need quoting: xdg-open, which cannot read a quoted path, and
#    GLib's reader (gio launch) both run the launcher with the link.
for name in 'with space' 'dollar$HOME' 'quote"d' 'back\slash' "it's" 'semi;colon' 'per%cent'; do
    launcher="$work/odd $name/tarnockroost-open"
    launcher_at "$launcher"
    "$src/scripts/write-desktop-entry" "$launcher" || fail "write-desktop-entry failed for $name"
    openers=(xdg-open)
    command -v gio >/dev/null && openers+=(gio)
    for opener in "${openers[@]}"; do
        rm -f "$work/opened"
        if [[ $opener == xdg-open ]]; then
            out=$(xdg-open "$link" 2>&1) || fail "xdg-open failed for $name: $out ($(grep '^Exec=' "$entry"))"
        else
            out=$(gio launch "$entry" "$link" 2>&1) || fail "gio launch failed for $name: $out"
        fi
        wait_for 20 test -f "$work/opened" ||
            fail "$opener never ran the launcher in '$name': $(grep '^Exec=' "$entry")"
        [[ $(cat "$work/opened") == "$link" ]] || fail "$opener gave the launcher in '$name': $(cat "$work/opened")"
    done
done
echo "ok"
