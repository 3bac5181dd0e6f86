#!/usr/bin/env bash
# Builds one fuzz target for AFL++ in the build step, with a make-style
# dependency file so that the build tree rebuilds it when a source or a header
# it includes changes.
#
# afl-g++-fast is AFL++'s GCC plugin mode. A Debian point release of GCC can leave
# the packaged plugin refusing to load ("GCC and plugin have incompatible
# versions"); then the same target is built with GCC's own
# -fsanitize-coverage=trace-pc, whose callback (afl_trace_pc.c) feeds AFL++'s
# runtime and libAFLDriver.a.
#
#   build-afl.sh OUTPUT DEPFILE SOURCE_ROOT AFL_CXX AFL_DRIVER SOURCE... -- [extra link flags...]
set -euo pipefail
out=$1 depfile=$2 src=$3 cxx=$4 driver=$5
shift 5
sources=()
while (($#)) && [[ $1 != -- ]]; do
    sources+=("$1")
    shift
done
(($#)) && shift
extra=("$@")
((${#sources[@]})) || { echo "build-afl: no sources given" >&2; exit 2; }

objects_dir="$out.objects"
rm -rf "$objects_dir"
mkdir -p "$objects_dir"
runtime_dir=$(dirname "$driver")
if echo 'int main() { return 0; }' | AFL_QUIET=1 "$cxx" -x c++ - -o "$objects_dir/probe" >/dev/null 2>&1; then
    compiler=("$cxx")
    flags=()
    runtime=("$driver")
else
    echo "build-afl: $cxx cannot instrument here; building with GCC trace-pc coverage"
    compiler=(c++)
    flags=(-fsanitize-coverage=trace-pc)
    cc -O2 -c "$src/fuzz/afl_trace_pc.c" -o "$objects_dir/afl_trace_pc.o"
    runtime=("$objects_dir/afl_trace_pc.o" "$runtime_dir/afl-compiler-rt.o" "$driver")
fi

objects=()
i=0
for f in "${sources[@]}"; do
    object="$objects_dir/$i-$(basename "$f" .cpp).o"
    AFL_QUIET=1 "${compiler[@]}" -std=c++23 -O2 -g1 -I"$src" "${flags[@]}" -MMD -MF "$object.d" \
        -c "$f" -o "$object"
    objects+=("$object")
    i=$((i + 1))
done
AFL_QUIET=1 "${compiler[@]}" "${objects[@]}" "${runtime[@]}" "${extra[@]}" -o "$out.tmp"
mv "$out.tmp" "$out"

# One rule naming every source and header the objects were made of.
{
    printf '%s:' "$out"
    cat "$objects_dir"/*.d | sed -e 's/^[^ ]*\.o://' -e 's/\\$//' | tr '\n' ' '
    printf '\n'
} >"$depfile.tmp"
mv "$depfile.tmp" "$depfile"
