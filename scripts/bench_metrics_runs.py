"""Metrics runs of qzreport-sim on generated machines, for the benchmark
scripts bench-runtime-period.sh and bench-metrics-sigint.sh (run them, not
this file)."""
import argparse
import collections
import csv
import datetime
import json
import math
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def generate(args, folder):
    subprocess.run([args.generate, folder, str(args.boards)], check=True)


def environment(machine, work):
    env = dict(os.environ)
    env["QZ_SIM_ROOT"] = machine
    env["HOME"] = os.path.join(work, "home")
    env["PATH"] = os.path.join(SOURCE, "sim", "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def write_config(args, machine, work, start, end, interval):
    """The default configuration with every runtime switch on and this window."""
    env = environment(machine, work)
    subprocess.run([args.sim, "metrics", "-j"], cwd=work, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    path = os.path.join(work, "metrics-config.json")
    with open(path) as f:
        config = json.load(f)

    def switch_on(node):
        for key, value in node.items():
            if isinstance(value, bool):
                node[key] = True
            elif isinstance(value, dict):
                switch_on(value)

    def set_window(node):
        for value in node.values():
            if isinstance(value, dict):
                if "timewindow_interval" in value:
                    value.update(timewindow_start=start, timewindow_end=end,
                                 timewindow_interval=interval)
                set_window(value)

    switch_on(config["runtime_info"])
    set_window(config)
    with open(path, "w") as f:
        json.dump(config, f, indent=2)
    return env


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def runtime_files(out):
    temp = os.path.join(out, "qzreport_temp")
    names = [n for n in os.listdir(temp) if n.startswith("runtimeinfo_") and n.endswith(".csv")]
    return sorted(os.path.join(temp, n) for n in names)


def parse_time(text):
    """"2026_12_14-13_25_3.123456" (local time, microseconds after the dot)."""
    stamp, micro = text.rsplit(".", 1)
    moment = datetime.datetime.strptime(stamp, "%Y_%m_%d-%H_%M_%S")
    return moment.timestamp() + int(micro) / 1e6


def data_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if len(rows) < 2:
        return 0, []
    column = rows[1].index("time")
    return len(rows) - 2, [parse_time(r[column]) for r in rows[2:] if len(r) > column]


def percentile(values, q):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(q * len(ordered)) - 1)] if ordered else float("nan")


def build_alone_ms(args, folder, names):
    """Milliseconds of WriteCsvWorkbook alone on the CSV files `names` of
    `folder` (bench_csv_workbook prints them)."""
    line = subprocess.run([args.workbook, "tool", folder] + names, check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return float(line.split()[0].split("=")[1]) * 1000.0


def process_cpu(pid):
    """CPU seconds (user + system, every thread) of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


Watched = collections.namedtuple("Watched", "status exited build sampling_cpu")


def watch_build(child, out, fine_after=0.0):
    """Waits for the run to exit, looking at its output folder: the workbook's
    temporary folder ".result.xlsx.*" appears when the build starts and
    "result.xlsx" when it ends. The folder is looked at every 50 ms until the
    monotonic time `fine_after`, then every 0.2 ms. Returns the exit status,
    the exit time, (start, end) of the build (None when either was not seen)
    and the run's CPU when the build began, i.e. its sampling alone (None when
    not seen)."""
    start = end = sampling_cpu = None
    while True:
        now = time.monotonic()
        status = child.poll()
        if status is not None:
            build = (start, end) if start is not None and end is not None else None
            return Watched(status, now, build, sampling_cpu)
        try:
            names = os.listdir(out)
        except OSError:
            names = []
        if start is None and any(n.startswith(".result.xlsx.") for n in names):
            start = now
            try:
                sampling_cpu = process_cpu(child.pid)
            except OSError:
                pass
        if start is not None and end is None and "result.xlsx" in names:
            end = now
        time.sleep(0.05 if now < fine_after else 0.0002)


def run_metrics(args, machine, work, start, end, interval):
    """Runs to the end. Besides the run's whole CPU, returns its CPU when the
    workbook build began (watch_build)."""
    env = write_config(args, machine, work, start, end, interval)
    before = children_cpu()
    wall = time.monotonic()
    out = os.path.join(work, "out")
    # Output goes to files: a pipe nobody reads during the run could fill.
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        child = subprocess.Popen([args.sim, "metrics", "-o", "out", "-c", "metrics-config.json"],
                                 cwd=work, env=env, stdout=stdout, stderr=stderr, text=True)
        watched = watch_build(child, out, fine_after=wall + end / 1000.0)
        stdout.seek(0)
        stderr.seek(0)
        result = subprocess.CompletedProcess(child.args, watched.status, stdout.read(), stderr.read())
    wall = time.monotonic() - wall
    cpu = children_cpu() - before
    files = runtime_files(out)
    rows = [data_rows(p) for p in files]
    return result, wall, cpu, files, rows, watched.sampling_cpu


def workbook_cpu(args, out):
    """CPU seconds of WriteCsvWorkbook alone on the files a run left (the run
    builds the same workbook once its sampling has ended)."""
    names = workbook_order(os.path.join(out, "qzreport_temp"))
    before = children_cpu()
    subprocess.run([args.workbook, "tool", out] + names, check=True, stdout=subprocess.DEVNULL)
    return children_cpu() - before


def row_benchmarks_us(args):
    """Real times (us) of bench_runtime_row's benchmarks: the plain reads of
    one row's attribute files, and the row's two selector readings."""
    text = subprocess.run([args.floor, "--benchmark_filter=BM_RowPlainReads|BM_RowSelectorReads",
                           "--benchmark_format=json"], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    times = {}
    for entry in json.loads(text)["benchmarks"]:
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "ns")]
        times[entry["name"].split("/")[0]] = entry["real_time"] * scale
    return times


class SleepLoop(threading.Thread):
    """A plain sleep loop at the interval beside a run's window, on the same
    cores: how late a bare wake-up comes, and its CPU, while the machine is as
    loaded as during the sampling."""

    def __init__(self, interval_ms, seconds):
        super().__init__(daemon=True)
        self.interval = interval_ms / 1000.0
        self.seconds = seconds
        self.late = []
        self.cpu = 0.0

    def run(self):
        cpu = time.thread_time()
        last = time.monotonic()
        end = last + self.seconds
        while last < end:
            time.sleep(self.interval)
            now = time.monotonic()
            self.late.append((now - last - self.interval) * 1000.0)
            last = now
        self.cpu = time.thread_time() - cpu


def period(args):
    machine = os.path.join(args.work, "machine")
    generate(args, machine)
    runs = {}
    for name, end in (("one-row", 11), ("measured", args.seconds * 1000)):
        work = os.path.join(args.work, name)
        copy = os.path.join(args.work, name + "-machine")
        os.makedirs(work)
        shutil.copytree(machine, copy, symlinks=True)
        loop = SleepLoop(args.interval, args.seconds)
        if name == "measured":
            loop.start()
        result, wall, cpu, files, rows, sampling = run_metrics(args, copy, work, 10, end,
                                                               args.interval)
        if name == "measured":
            loop.join()
            if loop.late:
                print("beside it, a plain %d ms sleep loop: late p50 %.3f  p99 %.3f  max %.3f ms,"
                      " cpu %.3f ms per wake-up"
                      % (args.interval, percentile(loop.late, 0.5), percentile(loop.late, 0.99),
                         max(loop.late), loop.cpu * 1000.0 / len(loop.late)))
        book = workbook_cpu(args, os.path.join(work, "out"))
        # The sampling's CPU: the run's CPU when its workbook build began, or
        # (no build seen) its whole CPU less the same build alone.
        runs[name] = (sampling if sampling is not None else cpu - book, files, rows)
        print("%s run: status %d, %d runtime files, %d rows, wall %.2f s, cpu %.2f s,"
              " of it before the workbook build %s (workbook alone %.2f s)"
              % (name, result.returncode, len(files), sum(r[0] for r in rows), wall, cpu,
                 "%.2f s" % sampling if sampling is not None else "not seen", book))
        errors = sorted(set(result.stderr.splitlines()))
        for line in errors[:5]:
            print("  stderr (distinct): " + line)
    cpu1, _, rows1 = runs["one-row"]
    cpu, files, rows = runs["measured"]
    late = []
    for count, times in rows:
        late += [(b - a) * 1000.0 - args.interval for a, b in zip(times, times[1:])]
    total = sum(r[0] for r in rows)
    total1 = sum(r[0] for r in rows1)
    print("dies %d, interval %d ms, window %d s, rows %d (%.1f per die per second)"
          % (len(files), args.interval, args.seconds, total,
             total / max(1, len(files)) / args.seconds))
    if late:
        print("period - interval (ms): p50 %.3f  p99 %.3f  max %.3f  (%d periods)"
              % (percentile(late, 0.5), percentile(late, 0.99), max(late), len(late)))
    if total > total1:
        per_row = (cpu - cpu1) * 1000.0 / (total - total1)
        times = row_benchmarks_us(args)
        floor = times["BM_RowPlainReads"] / 1000.0
        print("cpu per row: %.3f ms  (sampling cpu of the run %.2f s - of the one-row run %.2f s,"
              " over %d - %d rows)" % (per_row, cpu, cpu1, total, total1))
        print("floor: plain reads of one row's attribute files %.3f ms; cpu per row = %.2f x floor"
              % (floor, per_row / floor))
        print("  of a row: its two selector readings (write, then read the reply) %.3f ms"
              % (times["BM_RowSelectorReads"] / 1000.0))
        if late:
            p99 = percentile(late, 0.99)
            print("targets: p99 overshoot <= 3 ms %s; cpu per row <= 3 x floor %s"
                  % ("met" if p99 <= 3.0 else "MISSED", "met" if per_row <= 3 * floor else "MISSED"))


def workbook_order(temp):
    """fixedinfo_common, then per device and die its fixed and runtime file."""
    keys = set()
    for name in os.listdir(temp):
        for prefix in ("fixedinfo_", "runtimeinfo_"):
            rest = name[len(prefix):-4]
            if name.startswith(prefix) and name.endswith(".csv") and rest != "common":
                device, die = rest.split("_")
                keys.add((int(device), int(die)))
    names = ["fixedinfo_common.csv"]
    for device, die in sorted(keys):
        for prefix in ("fixedinfo_", "runtimeinfo_"):
            name = "%s%d_%d.csv" % (prefix, device, die)
            if os.path.exists(os.path.join(temp, name)):
                names.append(name)
    return ["qzreport_temp/" + n for n in names]


def check_workbook(path, folder, names):
    """Every sheet is there and holds its CSV file as it was left, row for
    row and cell for cell. Returns (verdict, rows of each sheet)."""
    import openpyxl
    if not os.path.exists(path):
        return "no workbook", {}
    counts = {}
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        for name in names:
            sheet = os.path.basename(name)[:-4]
            if sheet not in book.sheetnames:
                return "sheet %s missing" % sheet, counts
            # A file the run never began (the signal came first) is an empty sheet.
            lines = []
            if os.path.exists(os.path.join(folder, name)):
                with open(os.path.join(folder, name), newline="") as f:
                    lines = list(csv.reader(f))
            rows = 0
            for row in book[sheet].iter_rows(values_only=True):
                cells = ["" if v is None else str(v) for v in row]
                while cells and cells[-1] == "":
                    cells.pop()
                if not cells and rows >= len(lines):
                    continue  # an empty row after the last one
                expected = list(lines[rows]) if rows < len(lines) else None
                while expected and expected[-1] == "":
                    expected.pop()
                if cells != expected:
                    return "sheet %s row %d differs from its CSV line" % (sheet, rows + 1), counts
                rows += 1
            if rows != len(lines):
                return "sheet %s holds %d rows of its %d CSV lines" % (sheet, rows, len(lines)), counts
            counts[name] = rows
    finally:
        book.close()
    return "valid", counts


def copy_rows(source, target, names, counts):
    """Copies of the CSV files cut to the rows their sheets hold (whole when
    `counts` has no entry; a missing file stays missing)."""
    for name in names:
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        if not os.path.exists(os.path.join(source, name)):
            continue
        with open(os.path.join(source, name), newline="") as f:
            lines = f.readlines()
        with open(os.path.join(target, name), "w", newline="") as f:
            f.writelines(lines[:counts.get(name, len(lines))])


def sigint(args):
    """SIGINT after runs of 0.5 s, doubling up to the limit, and one of the
    limit itself: time from the signal to the exit against WriteCsvWorkbook
    alone on copies of the same CSV rows, and every sheet against its file."""
    machine = os.path.join(args.work, "machine")
    generate(args, machine)
    lengths = []
    length = 0.5
    while length < args.limit:
        lengths.append(length)
        length *= 2
    lengths.append(args.limit)
    print("interval %d ms, %d boards:" % (args.interval, args.boards))
    print("%8s %8s %10s %6s %9s %12s %10s %9s %10s %10s  %s"
          % ("run_s", "csv_rows", "sheet_rows", "status", "exit_ms", "workbook_ms", "excess_ms",
             "before_ms", "in_run_ms", "after_ms", "workbook"))
    excess = []
    closing = []
    failed = 0
    for index, length in enumerate(lengths):
        work = os.path.join(args.work, "run%d" % index)
        copy = os.path.join(args.work, "machine%d" % index)
        os.makedirs(work)
        shutil.copytree(machine, copy, symlinks=True)
        env = write_config(args, copy, work, 0, 1000000000, args.interval)
        child = subprocess.Popen([args.sim, "metrics", "-o", "out", "-c", "metrics-config.json"],
                                 cwd=work, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(length)
        out = os.path.join(work, "out")
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        watched = watch_build(child, out)
        status, exited, build = watched.status, watched.exited, watched.build
        exit_ms = (exited - sent) * 1000.0
        temp = os.path.join(out, "qzreport_temp")
        if not os.path.isdir(temp):
            print("%8.1f  status %d after %.1f ms, no CSV files" % (length, status, exit_ms))
            failed += 1
            continue
        names = workbook_order(temp)
        rows = sum(data_rows(p)[0] for p in runtime_files(out))
        valid, counts = check_workbook(os.path.join(out, "result.xlsx"), out, names)
        if valid != "valid":
            print("%8.1f %8d %9d %10.1f  %s" % (length, rows, status, exit_ms, valid))
            failed += 1
            shutil.rmtree(copy)
            continue
        # The same CSV rows, joined by WriteCsvWorkbook alone (the median of
        # three builds: a long build varies with the machine's load).
        again = os.path.join(args.work, "again%d" % index)
        copy_rows(out, again, names, counts)
        builds = []
        for _ in range(3):
            builds.append(build_alone_ms(args, again, names))
        workbook_ms = sorted(builds)[1]
        sheet_rows = sum(counts[n] - 2 for n in names if "runtimeinfo_" in n)
        # The closing work outside the build, seen in the output folder: from
        # the signal to the build's start, and from its end to the exit.
        if build:
            before_ms = (build[0] - sent) * 1000.0
            in_run_ms = (build[1] - build[0]) * 1000.0
            after_ms = (exited - build[1]) * 1000.0
            closing.append(before_ms + after_ms)
        else:
            before_ms = in_run_ms = after_ms = float("nan")
        print("%8.1f %8d %10d %6d %9.1f %12.1f %10.1f %9.1f %10.1f %10.1f  %s"
              % (length, rows, sheet_rows, status, exit_ms, workbook_ms, exit_ms - workbook_ms,
                 before_ms, in_run_ms, after_ms, valid))
        excess.append(exit_ms - workbook_ms)
        if status != 0 or rows != sheet_rows:
            failed += 1
        shutil.rmtree(copy)
        shutil.rmtree(again)
        sys.stdout.flush()
    print("runs %d, failed checks %d, exit - workbook build alone: max %.1f ms;"
          " closing work outside the run's own build (before_ms + after_ms): max %.1f ms"
          " (target <= 100 ms)"
          % (len(lengths), failed, max(excess) if excess else float("nan"),
             max(closing) if closing else float("nan")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["period", "sigint"])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--generate", required=True)
    parser.add_argument("--workbook")
    parser.add_argument("--floor")
    parser.add_argument("--work", required=True)
    parser.add_argument("--boards", type=int, default=8)
    parser.add_argument("--interval", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--limit", type=float, default=240)
    args = parser.parse_args()
    period(args) if args.mode == "period" else sigint(args)


if __name__ == "__main__":
    main()
