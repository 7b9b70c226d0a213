#!/usr/bin/env bash
# Wall time, CPU time and peak memory (maximum resident set, GNU time) of
# qzreport-sim's default export (every log and the environment information)
# on a generated machine of two-die boards, pinned to two cores; each run
# on a fresh copy of the machine.
# Usage: bash scripts/bench-sim-export.sh [boards] [runs] [cores]
#        (defaults: 128 boards, 3 runs, cores "0,1"; QZ_BENCH_SIM names
#        the qzreport-sim programs to measure, blank-separated, in turn)
set -euo pipefail
cd "$(dirname "$0")/.."
boards="${1:-128}"
runs="${2:-3}"
cores="${3:-0,1}"
[[ "$boards" =~ ^[0-9]+$ && "$runs" =~ ^[0-9]+$ ]] && ((runs > 0)) || {
  echo "usage: bash scripts/bench-sim-export.sh [boards] [runs] [cores]" >&2
  exit 2
}
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time, Debian package time) is needed" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim qz_sim_generate >/dev/null
source="$PWD"
read -r -a sims <<<"${QZ_BENCH_SIM:-$source/build/qzreport-sim}"
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

build/tests/qz_sim_generate "$work/machine" "$boards"
mkdir -p "$work/home"
echo "default export of $boards two-die boards, cores $cores"
for ((run = 1; run <= runs; run++)); do
  for sim in "${sims[@]}"; do
    rm -rf "$work/root" "$work/out"
    cp -a "$work/machine" "$work/root"
    (cd "$work" && QZ_SIM_ROOT="$work/root" HOME="$work/home" PATH="$source/sim/bin:$PATH" \
      /usr/bin/time -f "run $run: %e s wall, %U s user, %S s system, %M KiB peak: $sim" \
      taskset -c "$cores" "$sim" --path out >/dev/null 2>"$work/err") || true
    tail -n 1 "$work/err"
  done
done
