#!/usr/bin/env bash
# Runtime sampling period of a metrics run on a generated machine of 8
# two-die boards (16 dies), every runtime switch on, interval 10 ms:
# achieved period minus interval between consecutive rows of each runtime
# file ("time" column; p50, p99, max over all dies) and CPU time per row
# (each run's CPU when its workbook build begins, i.e. when the build's
# temporary folder appears, less that of a one-row run, so neither the
# workbook nor the fixed information is counted),
# beside the floor: the plain reads of the attribute files of one row
# (bench_runtime_row, BM_RowPlainReads), and the share of the row's two
# selector readings (BM_RowSelectorReads). A plain sleep loop at the interval
# runs beside the window and shows how late a bare wake-up comes meanwhile.
# Run it pinned to two cores, e.g. taskset -c 2,3 bash scripts/bench-runtime-period.sh
# Usage: bash scripts/bench-runtime-period.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds > 0)) || { echo "seconds must be a positive number" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim qz_sim_generate bench_runtime_row bench_csv_workbook >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

/usr/bin/python3 scripts/bench_metrics_runs.py period \
  --sim "$PWD/build/qzreport-sim" --generate "$PWD/build/tests/qz_sim_generate" \
  --workbook "$PWD/build/bench/bench_csv_workbook" --floor "$PWD/build/bench/bench_runtime_row" \
  --work "$work" --boards 8 --interval 10 --seconds "$seconds"
