#!/usr/bin/env bash
# `make build-release` configures its tree with the developer switch off
# every time: a tree once configured with it on (the switch is cached) loses
# it again. The configure arguments are taken from make's own recipe and
# applied to the developer switch probe (tests/config/developer_probe), first
# configured with the switch on.
set -uo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/roost-release-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
probe=(-S "$src/tests/config/developer_probe" -B "$tree" "-DROOST_CMAKE_DIR=$src/cmake"
    "-DROOST_CONFIG_DIR=$src/config")

configure_line=$(make -n -s -C "$src" build-release "RELEASE_BUILD=$tree" CMAKE_FLAGS= 2>/dev/null |
    sed -e ':a' -e '/\\$/N; s/\\\n[[:space:]]*/ /; ta' | grep -m1 -- "^cmake -S . -B $tree ")
if [[ -z $configure_line ]]; then
    echo "make build-release configures no tree with cmake -S . -B $tree"
    exit 1
fi
read -r -a release_options <<<"$(grep -o -- ' -D[^ ]*' <<<"$configure_line" | tr -d ' ' | tr '\n' ' ')"

developer_tools() {
    grep -o 'bool kDeveloperTools = [a-z]*' "$tree/build_settings.hpp"
}

cmake "${probe[@]}" -DROOST_DEVELOPER=ON >"$work/on.log" 2>&1 || {
    cat "$work/on.log"
    exit 1
}
[[ $(developer_tools) == "bool kDeveloperTools = true" ]] || {
    echo "the probe did not take the switch on: $(developer_tools)"
    exit 1
}
cmake "${probe[@]}" "${release_options[@]}" >"$work/release.log" 2>&1 || {
    cat "$work/release.log"
    exit 1
}
if [[ $(developer_tools) != "bool kDeveloperTools = false" ]]; then
    echo "after the release configure (${release_options[*]}): $(developer_tools)"
    exit 1
fi
