#!/usr/bin/env bash
# Time from SIGINT to exit of metrics runs of growing length on a generated
# machine of 8 two-die boards (interval 1 ms, every runtime switch on),
# against WriteCsvWorkbook alone on copies of the CSV files the run left;
# each workbook is checked with openpyxl (every sheet, every row).
# Usage: bash scripts/bench-metrics-sigint.sh [limit-seconds]   (default 240;
# runs of 0.5 s, then doubling up to the limit)
set -euo pipefail
cd "$(dirname "$0")/.."
limit="${1:-240}"
[[ "$limit" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "limit must be a number of seconds" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim qz_sim_generate bench_csv_workbook >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

/usr/bin/python3 scripts/bench_metrics_runs.py sigint \
  --sim "$PWD/build/qzreport-sim" --generate "$PWD/build/tests/qz_sim_generate" \
  --workbook "$PWD/build/bench/bench_csv_workbook" \
  --work "$work" --boards 8 --interval 1 --limit "$limit"
