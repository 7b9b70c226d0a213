#!/usr/bin/env bash
# Workbook writing of runtime-shaped CSV files ("time" and 100 numeric-text
# columns) of 10^4, 10^5 and 10^6 rows: wall time and peak resident memory of
# WriteCsvWorkbook, of a minimal raw libxlsxwriter constant-memory writer of
# the same cells (the floor), and of python3-openpyxl in write-only mode.
# Usage: bash scripts/bench-workbook.sh [rows ...]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=("$@")
((${#rows[@]})) || rows=(10000 100000 1000000)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build build -j3 --target bench_csv_workbook >/dev/null
bench=build/bench/bench_csv_workbook
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

openpyxl_writer='
import resource, sys, time
import openpyxl
start = time.monotonic()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("runtimeinfo_0_0")
with open(sys.argv[1]) as f:
    for line in f:
        ws.append(line.rstrip("\n").split(","))
wb.save(sys.argv[2])
print("wall_s=%.2f maxrss_kb=%d" % (time.monotonic() - start,
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
'

printf "%-9s %-10s %10s %12s %12s\n" rows writer wall_s maxrss_kb xlsx_bytes
for n in "${rows[@]}"; do
  csv="$work/runtimeinfo_0_0.csv"
  "$bench" gen "$csv" "$n"
  for writer in raw tool openpyxl; do
    rm -f "$work/result.xlsx" "$work/raw.xlsx" "$work/py.xlsx"
    case $writer in
      raw) line=$("$bench" raw "$csv" "$work/raw.xlsx"); out="$work/raw.xlsx" ;;
      tool) line=$("$bench" tool "$work" runtimeinfo_0_0.csv); out="$work/result.xlsx" ;;
      openpyxl) line=$(/usr/bin/python3 -c "$openpyxl_writer" "$csv" "$work/py.xlsx"); out="$work/py.xlsx" ;;
    esac
    wall=${line#wall_s=}; wall=${wall%% *}
    rss=${line##*maxrss_kb=}
    printf "%-9s %-10s %10s %12s %12s\n" "$n" "$writer" "$wall" "$rss" "$(stat -c %s "$out")"
  done
done
