#!/usr/bin/env bash
# Builds when needed and runs qzreport-sim on the example simulated machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -x build/qzreport-sim ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target qzreport-sim
export QZ_SIM_ROOT="$PWD/sim/machines/example"
./build/qzreport-sim -L
