#!/usr/bin/env bash
# scripts/check-include-loops on small trees of its own (a loop of two
# units through their sources, one of three through headers alone, and a
# one-way tree where each source includes its own header), then on the
# folders of the program that must run one way.
set -uo pipefail
src=$1
check="$src/scripts/check-include-loops"
work=$(mktemp -d "${TMPDIR:-/tmp}/roost-include-loops-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# put FILE INCLUDE... writes FILE including each name.
put() {
    local file=$work/$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for name in "$@"; do
        echo "#include \"$name\"" >>"$file"
    done
}

# expect_loop FOLDER UNIT... : the check fails and one loop names each unit.
expect_loop() {
    local folder=$1
    shift
    local out
    out=$("$check" -C "$work" "$folder")
    local rc=$?
    [[ $rc -eq 1 ]] || fail "$folder: exit $rc, not 1: $out"
    local line found=0
    while IFS= read -r line; do
        local all=1 unit
        for unit in "$@"; do
            [[ " $line " == *" $unit "* ]] || all=0
        done
        ((all)) && found=1
    done <<<"$out"
    ((found)) || fail "$folder: no loop names $*: $out"
}

put pair/a.hpp
put pair/a.cpp pair/a.hpp pair/b.hpp
put pair/b.hpp
put pair/b.cpp pair/b.hpp pair/a.hpp
expect_loop pair pair/a pair/b

put trio/c.hpp trio/d.hpp
put trio/d.hpp
put trio/d.cpp trio/d.hpp trio/e.hpp
put trio/e.hpp trio/c.hpp
put trio/f.cpp trio/c.hpp
expect_loop trio trio/c trio/d trio/e

# One way: top uses middle and bottom, middle uses bottom; each source
# includes its own header, and a name outside the tree is not followed.
put oneway/top.hpp oneway/middle.hpp
put oneway/top.cpp oneway/top.hpp oneway/bottom.hpp outside/none.hpp
put oneway/middle.hpp
put oneway/middle.cpp oneway/middle.hpp oneway/bottom.hpp
put oneway/bottom.hpp
put oneway/bottom.cpp oneway/bottom.hpp
out=$("$check" -C "$work" oneway) || fail "oneway: $out"

"$check" -C "$work" missing >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "a missing folder is not refused"

# The QA harness runs one way: the capture run, its scenarios, their steps
# and evidence.
out=$("$check" -C "$src" app/qa) || fail "app/qa: $out"

exit $failed
