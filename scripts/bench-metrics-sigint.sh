#!/usr/bin/env bash
# Time from SIGINT to exit of metrics runs of growing length on a generated
# machine of 8 two-die boards (16 dies, every runtime switch on), at a 10 ms
# and at a 1 ms interval, against WriteCsvWorkbook alone on copies of the CSV
# files the run left; each workbook is checked with openpyxl: every sheet
# holds its CSV file row for row. The output folder is watched after the
# signal, so the run's own build (its temporary folder appears, result.xlsx
# appears) splits the exit time into the closing work before the build, the
# build and what comes after it. Target: exit <= workbook build + 100 ms.
# Usage: bash scripts/bench-metrics-sigint.sh [limit-seconds]   (default 60;
# runs of 0.5 s, doubling, and one of the limit). Pin it to two cores:
#   taskset -c 2,3 bash scripts/bench-metrics-sigint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
limit="${1:-60}"
[[ "$limit" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "limit must be a number of seconds" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim qz_sim_generate bench_csv_workbook >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

for interval in 10 1; do
  mkdir -p "$work/interval$interval"
  /usr/bin/python3 scripts/bench_metrics_runs.py sigint \
    --sim "$PWD/build/qzreport-sim" --generate "$PWD/build/tests/qz_sim_generate" \
    --workbook "$PWD/build/bench/bench_csv_workbook" \
    --work "$work/interval$interval" --boards 8 --interval "$interval" --limit "$limit"
done
