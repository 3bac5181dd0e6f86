#!/usr/bin/env bash
# scripts/install-deps leaves nothing running. It installs the front end's npm
# packages into a scratch copy of the tree (from npm's cache, never the
# network) with CI set, so that a package's post-install step that starts a
# detached process on a CI machine would start it; every process it started
# carries this run's mark in its environment, and once the install has ended
# none may be left. Exits 77 (skipped) when npm's cache cannot serve the lock.
set -uo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/roost-install-deps-XXXXXX")
mark="roost-install-deps-$$-$RANDOM$RANDOM"

# The pids of the processes whose environment holds the mark.
marked() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
        if grep -qsxzF "ROOST_INSTALL_MARK=$mark" "$environ"; then
            echo "$pid"
        fi
    done
}
cleanup() {
    local pid
    for pid in $(marked); do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/scripts" "$work/frontend"
cp "$src/scripts/install-deps" "$work/scripts/"
cp "$src/frontend/package.json" "$src/frontend/package-lock.json" "$work/frontend/"

status=0
env -u IBM_TELEMETRY_DISABLED ROOST_INSTALL_MARK="$mark" CI=true npm_config_offline=true \
    "$work/scripts/install-deps" >"$work/install.log" 2>&1 || status=$?
if ((status != 0)); then
    if grep -q ENOTCACHED "$work/install.log"; then
        echo "install-deps: npm's cache cannot serve the lock offline; skipped"
        exit 77
    fi
    echo "install-deps failed ($status):"
    tail -n 40 "$work/install.log"
    exit 1
fi
[[ -f $work/frontend/node_modules/.install-stamp ]] || {
    echo "install-deps did not install the front end's packages"
    exit 1
}

# A detached child may still be on its way up when the install returns.
sleep 2
left=$(marked)
if [[ -n $left ]]; then
    echo "install-deps left processes running:"
    for pid in $left; do
        echo "  $pid: $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
    done
    exit 1
fi
echo "install-deps: nothing left running"
