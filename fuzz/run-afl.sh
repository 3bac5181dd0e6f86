#!/usr/bin/env bash
# Fuzzes one fuzz target, built for AFL++ in the build step (build-afl.sh),
# for a bounded number of runs (the test suite: the same work on a quiet or a
# busy machine) or a bounded time (`make fuzz`). Fails when AFL++ finds a
# crash, printing the crashing inputs.
#
#   run-afl.sh TARGET WORK_DIR AFL_FUZZ CORPUS_DIR (--runs N | --seconds N)
set -euo pipefail
bin=$1 work=$2 fuzzer=$3 corpus=$4 bound=$5 count=$6
case $bound in
--runs) limit=(-E "$count") what="$count runs" ;;
--seconds) limit=(-V "$count") what="${count}s" ;;
*) echo "run-afl: give --runs N or --seconds N" >&2; exit 2 ;;
esac
[[ -x $bin ]] || { echo "run-afl: $bin is not built" >&2; exit 2; }

mkdir -p "$work"
out="$work/findings"
rm -rf "$out"
# A target that works on files keeps them here, and they go with the run.
export ROOST_FUZZ_SCRATCH="$work/scratch"
trap 'rm -rf "$ROOST_FUZZ_SCRATCH"' EXIT
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_FAST_CAL=1
status=0
"$fuzzer" -i "$corpus" -o "$out" "${limit[@]}" -t 2000 -- "$bin" >"$work/afl.log" 2>&1 || status=$?
if ((status != 0)); then
    echo "run-afl: afl-fuzz failed ($status)"
    tail -n 40 "$work/afl.log"
    exit 1
fi
stats="$out/default/fuzzer_stats"
[[ -f $stats ]] && grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs) ' "$stats" || true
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
echo "run-afl: no crashes in $what"
