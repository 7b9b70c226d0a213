#!/usr/bin/env bash
# SIGINT/SIGTERM at random moments of 0-3 s into default exports and into
# metrics runs (every runtime switch on, 10 ms rows) of qzreport-sim, each on
# a fresh copy of the example machine with the platform library stand-ins.
# Checks per run: exit status, exactly one closing line, no process of the run
# left (a marker in the environment that every child inherits), time from the
# signal to the exit outside the workbook build (WriteCsvWorkbook alone on
# copies of the same CSV files), and every sheet against its CSV file.
# Target: no process left, one closing line, exit within 0.5 s of the signal
# outside the workbook build. Exit status 1 when a run fails a check.
# Usage: bash scripts/bench-signal-storm.sh [runs-per-mode]   (default 100)
# Pin it to two cores:  taskset -c 2,3 bash scripts/bench-signal-storm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-100}"
[[ "$runs" =~ ^[0-9]+$ ]] || { echo "runs must be a number" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim bench_csv_workbook zkToolsExt_lite \
  qz_standin_zkruntime qz_standin_qzsdk >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/qzstorm.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

/usr/bin/python3 scripts/bench_signal_storm.py --sim "$PWD/build/qzreport-sim" \
  --workbook "$PWD/build/bench/bench_csv_workbook" --standins "$PWD/build/sim/platform" \
  --work "$work" --runs "$runs"
