#!/usr/bin/env bash
# Start-up cost: `qzreport-sim -L` on a generated machine of 16 two-die boards
# against a plain read of every machine file that run opens (one process that
# opens, reads and closes each regular file, in the order and as often as -L
# opens it, as bench/support/qz_bench_plain_read.h reads a file; folders it
# lists are left out), and `qzreport-sim -v`
# for the start alone. Runs alternate; wall time of each run from spawn to
# exit; median and 90th percentile, and the ratio of the medians.
# Usage: bash scripts/bench-startup.sh [runs] [cpus] [other-qzreport-sim]
# (default 300 runs, pinned to cpus "2,3"; needs strace to list the files -L
# opens). A qzreport-sim of another build, when given, is timed in the same
# runs (its -L and -v), so that two builds meet the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-300}"
cpus="${2:-2,3}"
other="${3:-}"
[ -z "$other" ] || other="$(realpath "$other")"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is needed to list the files -L opens" >&2; exit 2; }
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target qzreport-sim qz_sim_generate >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

cat >"$work/plain_read.c" <<'C'
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char buf[4096];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }
  return 0;
}
C
cc -O2 -o "$work/plain_read" "$work/plain_read.c"

machine="$work/machine"
build/tests/qz_sim_generate "$machine" 16 >/dev/null
QZ_SIM_ROOT="$machine" strace -f -qq -e trace=openat -o "$work/opens" build/qzreport-sim -L >/dev/null

taskset -c "$cpus" /usr/bin/python3 - "$PWD/build/qzreport-sim" "$machine" "$work/opens" "$runs" "$cpus" \
  "$work/plain_read" "$other" <<'PY'
import os, re, statistics, sys, time

sim, machine, opens, runs, cpus, plain, other = sys.argv[1:8]
runs = int(runs)
files = []
for line in open(opens):
    m = re.search(r'openat\([^,]*, "([^"]*)".*= (-?\d+)', line)
    if m and int(m.group(2)) >= 0 and m.group(1).startswith(machine + "/") and os.path.isfile(m.group(1)):
        files.append(m.group(1))
env = dict(os.environ, QZ_SIM_ROOT=machine)
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
commands = [("plain read", [plain] + files), ("qzreport-sim -L", [sim, "-L"]),
            ("qzreport-sim -v", [sim, "-v"])]
if other:
    commands += [("other -L", [other, "-L"]), ("other -v", [other, "-v"])]

def once(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit("%s ended with status %d" % (argv[0], status))
    return elapsed

for _ in range(10):
    for _, argv in commands:
        once(argv)
times = {name: [] for name, _ in commands}
for _ in range(runs):
    for name, argv in commands:
        times[name].append(once(argv))
print("runs=%d cpus=%s machine: 16 two-die boards; -L opens %d machine files (%d distinct)"
      % (runs, cpus, len(files), len(set(files))))
print("%-20s %10s %10s" % ("what", "median_ms", "p90_ms"))
for name, _ in commands:
    t = sorted(times[name])
    print("%-20s %10.2f %10.2f" % (name, statistics.median(t), t[int(len(t) * 0.9)]))
for name in ("qzreport-sim -L", "other -L"):
    if name in times:
        print("%s / plain read: %.2fx" % (name, statistics.median(times[name]) /
                                          statistics.median(times["plain read"])))
PY
