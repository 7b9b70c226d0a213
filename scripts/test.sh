#!/usr/bin/env bash
# Set-up, build and every test: the plain build, then the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the ThreadSanitizer suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# The plain stage builds the optimised code without its debug information
# (the same code; the information only costs build time here). It compiles
# every benchmark program too, so that the README's build cannot break
# unseen, and runs none of them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF
# One program of the test files that hold "Concurrent" tests.
cmake --build build-tsan -j"$jobs" --target test_concurrent
(cd build-tsan && ctest --output-on-failure -j"$jobs" -R 'Concurrent')
