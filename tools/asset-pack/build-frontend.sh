#!/bin/sh
# Builds the front end into $ROOST_FRONTEND_OUT. Installs the npm packages
# first when they are missing or older than the lock file; a lock keeps two
# build trees from running npm at the same time.
set -eu
# No telemetry process from the font packages' post-install step (see
# scripts/install-deps).
export IBM_TELEMETRY_DISABLED=true
frontend=$1
cd "$frontend"
lock="${TMPDIR:-/tmp}/tarnock-roost-frontend-npm.lock"
(
    flock 9
    stamp=node_modules/.install-stamp
    if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
        npm ci --no-audit --no-fund --loglevel=error
        cp package-lock.json "$stamp"
    fi
) 9>"$lock"
exec node node_modules/vite/bin/vite.js build --logLevel warn
