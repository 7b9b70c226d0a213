#!/usr/bin/env bash
# Builds when needed and runs qzreport-sim on a copy of the example simulated
# machine (runs write into the sim tree, so the committed machine stays as it
# is): the device list, then the default export of every log with the memory
# monitor of process 4300001, then the packed output folder and its listing.
# The copy gets the user's home folder (HOME), the fake system commands of
# sim/bin first on PATH and the stand-in of the platform tools library. Last, a
# short metrics run with the default configuration prints the worksheets of
# its workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -x build/qzreport-sim ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target qzreport-sim zkToolsExt_lite
work="$(mktemp -d "${TMPDIR:-/tmp}/qzreport-demo.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
machine="$work/machine"
mkdir -p "$machine/opt/zuna/lib"
cp -a sim/machines/example/. "$machine/"
cp build/sim/platform/libzkToolsExt_lite.so "$machine/opt/zuna/lib/"
export QZ_SIM_ROOT="$machine"
export HOME="$machine/home/qz"
export PATH="$PWD/sim/bin:$PATH"
sim="$PWD/build/qzreport-sim"
cd "$work"

"$sim" -L

status=0
"$sim" --path out --pid 4300001 | tee export.txt || status=$?
echo "status: $status"
folder="$(sed -n 's/^collect Done, dir: //p' export.txt | tail -n 1)"
[ -n "$folder" ] || exit 1
"$sim" --pack "$folder"
unzip -l "$folder.zip"

# A metrics run with the default configuration, in a folder of its own.
mkdir -p "$work/metrics-demo"
cd "$work/metrics-demo"
"$sim" metrics -j
mstatus=0
"$sim" metrics -o out -c metrics-config.json || mstatus=$?
echo "metrics run ended with status $mstatus; it wrote:"
(cd out && ls qzreport_temp result.xlsx)
echo "worksheets of result.xlsx:"
/usr/bin/python3 -c 'import sys, openpyxl; print("\n".join(openpyxl.load_workbook(sys.argv[1]).sheetnames))' \
  out/result.xlsx
