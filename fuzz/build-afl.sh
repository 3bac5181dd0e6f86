#!/usr/bin/env bash
# Builds the fuzz targets for AFL++ in the build step, one source per step, so
# that a library source that several targets fuzz is compiled once for all of
# them and the steps run in parallel.
#
# afl-g++-fast is AFL++'s GCC plugin mode. A Debian point release of GCC can leave
# the packaged plugin refusing to load ("GCC and plugin have incompatible
# versions"); then the targets are built with GCC's own
# -fsanitize-coverage=trace-pc, whose callback (afl_trace_pc.c) feeds AFL++'s
# runtime and libAFLDriver.a. The probe step decides once which of the two
# every compile and link step of the tree uses.
#
# Each function gets a section of its own and the link drops those nothing
# calls, so a target needs only the sources that its readers reach: a reader's
# source may also hold calls into the network or the program's state that the
# target never makes.
#
#   build-afl.sh probe MODE_FILE SOURCE_ROOT AFL_CXX
#   build-afl.sh compile MODE_FILE OBJECT DEPFILE SOURCE_ROOT AFL_CXX SOURCE [INCLUDE_DIR...]
#   build-afl.sh link MODE_FILE OUTPUT AFL_CXX AFL_DRIVER OBJECT... -- [extra link flags...]
set -euo pipefail
step=${1:-}
(($#)) && shift

# The compiler and flags of the mode the probe chose.
read_mode() {
    local mode_file=$1 cxx=$2
    [[ -s $mode_file ]] || { echo "build-afl: $mode_file is missing (run the probe step)" >&2; exit 2; }
    case $(head -n 1 "$mode_file") in
    plugin) compiler=("$cxx") flags=() ;;
    trace-pc) compiler=(c++) flags=(-fsanitize-coverage=trace-pc) ;;
    *) echo "build-afl: $mode_file names no mode" >&2; exit 2 ;;
    esac
}

case $step in
probe)
    mode_file=$1 src=$2 cxx=$3
    dir=$(dirname "$mode_file")
    mkdir -p "$dir"
    if echo 'int main() { return 0; }' | AFL_QUIET=1 "$cxx" -x c++ - -o "$dir/probe" >/dev/null 2>&1; then
        mode=plugin
    else
        echo "build-afl: $cxx cannot instrument here; building with GCC trace-pc coverage"
        mode=trace-pc
        cc -O2 -c "$src/fuzz/afl_trace_pc.c" -o "$dir/afl_trace_pc.o"
    fi
    rm -f "$dir/probe"
    echo "$mode" >"$mode_file.tmp"
    mv "$mode_file.tmp" "$mode_file"
    ;;
compile)
    mode_file=$1 object=$2 depfile=$3 src=$4 cxx=$5 source=$6
    shift 6
    includes=()
    for dir in "$@"; do includes+=(-I"$dir"); done
    read_mode "$mode_file" "$cxx"
    mkdir -p "$(dirname "$object")"
    AFL_QUIET=1 "${compiler[@]}" -std=c++23 -O2 -g1 -I"$src" "${includes[@]}" "${flags[@]}" \
        -ffunction-sections -fdata-sections -MMD -MT "$object" -MF "$depfile" -c "$source" -o "$object.tmp"
    mv "$object.tmp" "$object"
    ;;
link)
    mode_file=$1 out=$2 cxx=$3 driver=$4
    shift 4
    objects=()
    while (($#)) && [[ $1 != -- ]]; do
        objects+=("$1")
        shift
    done
    (($#)) && shift
    ((${#objects[@]})) || { echo "build-afl: no objects given" >&2; exit 2; }
    read_mode "$mode_file" "$cxx"
    if [[ ${compiler[0]} == "$cxx" ]]; then
        runtime=("$driver")
    else
        runtime=("$(dirname "$mode_file")/afl_trace_pc.o" "$(dirname "$driver")/afl-compiler-rt.o" "$driver")
    fi
    AFL_QUIET=1 "${compiler[@]}" -Wl,--gc-sections "${objects[@]}" "${runtime[@]}" "$@" -o "$out.tmp"
    mv "$out.tmp" "$out"
    ;;
*)
    echo "build-afl: give probe, compile or link" >&2
    exit 2
    ;;
esac
