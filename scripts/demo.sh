#!/usr/bin/env bash
# Builds when needed and runs qzreport-sim on a copy of the example simulated
# machine (runs write into the sim tree, so the committed machine stays as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -x build/qzreport-sim ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target qzreport-sim
machine="$(mktemp -d "${TMPDIR:-/tmp}/qzreport-demo.XXXXXX")"
trap 'rm -rf -- "$machine"' EXIT
cp -a sim/machines/example/. "$machine/"
export QZ_SIM_ROOT="$machine"
./build/qzreport-sim -L
# A metrics run with the default configuration, in a folder of its own.
sim="$PWD/build/qzreport-sim"
work="$machine/metrics-demo"
mkdir -p "$work"
(cd "$work" && "$sim" metrics -j)
status=0
(cd "$work" && "$sim" metrics -o out -c metrics-config.json) || status=$?
echo "metrics run ended with status $status; it wrote:"
(cd "$work/out" && ls qzreport_temp result.xlsx)
echo "worksheets of result.xlsx:"
/usr/bin/python3 -c 'import sys, openpyxl; print("\n".join(openpyxl.load_workbook(sys.argv[1]).sheetnames))' \
  "$work/out/result.xlsx"
