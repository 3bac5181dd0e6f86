#!/usr/bin/env bash
# Builds one fuzz target with AFL++'s GCC instrumentation (only when a source or a
# header beside one changed) and fuzzes it for a bounded time. Fails when AFL++
# finds a crash, printing the crashing inputs.
#
# afl-g++-fast is AFL++'s GCC plugin mode. A Debian point release of GCC can leave
# the packaged plugin refusing to load ("GCC and plugin have incompatible
# versions"); then the same target is built with GCC's own
# -fsanitize-coverage=trace-pc, whose callback (afl_trace_pc.c) feeds AFL++'s
# runtime and libAFLDriver.a.
#
#   run-afl.sh SOURCE_ROOT WORK_DIR SECONDS AFL_CXX AFL_FUZZ AFL_DRIVER CORPUS_DIR \
#              SOURCE... -- [extra link flags...]
set -euo pipefail
src=$1 work=$2 seconds=$3 cxx=$4 fuzzer=$5 driver=$6 corpus=$7
shift 7
sources=()
while (($#)) && [[ $1 != -- ]]; do
    sources+=("$1")
    shift
done
(($#)) && shift
extra=("$@")
((${#sources[@]})) || { echo "run-afl: no sources given" >&2; exit 2; }

mkdir -p "$work"
bin="$work/fuzz_target_afl"
rebuild=0
if [[ ! -x $bin ]]; then
    rebuild=1
else
    for f in "${sources[@]}"; do
        for g in "$f" "$(dirname "$f")"/*.hpp; do
            [[ -e $g && $g -nt $bin ]] && rebuild=1
        done
    done
    [[ $src/base/try.hpp -nt $bin ]] && rebuild=1
fi
if ((rebuild)); then
    runtime_dir=$(dirname "$driver")
    if echo 'int main() { return 0; }' | AFL_QUIET=1 "$cxx" -x c++ - -o "$work/probe" >/dev/null 2>&1; then
        echo "run-afl: building $bin with $cxx"
        AFL_QUIET=1 "$cxx" -std=c++23 -O2 -g -I"$src" "${sources[@]}" "$driver" "${extra[@]}" -o "$bin.tmp"
    else
        echo "run-afl: $cxx cannot instrument here; building $bin with GCC trace-pc coverage"
        cc -O2 -c "$src/fuzz/afl_trace_pc.c" -o "$work/afl_trace_pc.o"
        c++ -std=c++23 -O2 -g -I"$src" -fsanitize-coverage=trace-pc "${sources[@]}" "$work/afl_trace_pc.o" \
            "$runtime_dir/afl-compiler-rt.o" "$driver" "${extra[@]}" -o "$bin.tmp"
    fi
    mv "$bin.tmp" "$bin"
fi

out="$work/findings"
rm -rf "$out"
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_FAST_CAL=1
status=0
"$fuzzer" -i "$corpus" -o "$out" -V "$seconds" -t 2000 -- "$bin" >"$work/afl.log" 2>&1 || status=$?
if ((status != 0)); then
    echo "run-afl: afl-fuzz failed ($status)"
    tail -n 40 "$work/afl.log"
    exit 1
fi
stats="$out/default/fuzzer_stats"
[[ -f $stats ]] && grep -E '^(execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs) ' "$stats" || true
shopt -s nullglob
crashes=("$out"/default/crashes/id:*)
hangs=("$out"/default/hangs/id:*)
if ((${#hangs[@]})); then
    echo "run-afl: ${#hangs[@]} slow input(s) kept in $out/default/hangs"
fi
if ((${#crashes[@]})); then
    echo "run-afl: ${#crashes[@]} crashing input(s):"
    for c in "${crashes[@]}"; do
        echo "== $c"
        head -c 512 "$c" | od -A d -c | head -n 20
    done
    exit 1
fi
echo "run-afl: no crashes in ${seconds}s"
