"""SIGINT/SIGTERM at random moments into default exports and metrics runs of
qzreport-sim on copies of the example machine, for bench-signal-storm.sh (run
that, not this file). Each run gets a marker in its environment, which every
process it starts inherits; after the exit no process may still hold it."""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import uuid

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_metrics_runs  # noqa: E402  (workbook order, check and build, percentiles)

MARK = "QZ_STORM_RUN"
CLOSING = {"export": "collect Done, dir: ", "metrics": "Collect metrics data done"}


def environment(machine, mark):
    env = dict(os.environ)
    env["QZ_SIM_ROOT"] = machine
    env["HOME"] = os.path.join(machine, "home", "qz")
    env["PATH"] = os.path.join(SOURCE, "sim", "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
    env[MARK] = mark
    return env


def copy_machine(args, machine):
    """The example machine with the platform library stand-ins in place."""
    shutil.copytree(os.path.join(SOURCE, "sim", "machines", "example"), machine, symlinks=True)
    for folder, name in (("opt/zuna/lib", "libzkToolsExt_lite.so"),
                         ("opt/zuna/lib", "libzkruntime.so"), ("opt/qzn410/lib", "libqzsdk.so")):
        os.makedirs(os.path.join(machine, folder), exist_ok=True)
        shutil.copy(os.path.join(args.standins, name), os.path.join(machine, folder, name))


def marked_processes(mark):
    """Processes whose environment holds the run's marker: "<pid> <command
    line> (group <process group>)"."""
    found = []
    needle = ("%s=%s" % (MARK, mark)).encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read() + b"\0":
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found.append("%s %s (group %d)" % (pid, command[:120], os.getpgid(int(pid))))
        except OSError:
            continue
    return found


def workbook_ms(args, work):
    """WriteCsvWorkbook alone on copies of the CSV files the run left; None
    when the run left no workbook to compare with."""
    out = os.path.join(work, "out")
    temp = os.path.join(out, "qzreport_temp")
    if not os.path.exists(os.path.join(out, "result.xlsx")) or not os.path.isdir(temp):
        return None, "no workbook"
    names = bench_metrics_runs.workbook_order(temp)
    verdict, counts = bench_metrics_runs.check_workbook(os.path.join(out, "result.xlsx"), out,
                                                        names)
    again = os.path.join(work, "again")
    bench_metrics_runs.copy_rows(out, again, names, counts)
    return bench_metrics_runs.build_alone_ms(args, again, names), verdict


def one_run(args, mode, index, rng):
    work = os.path.join(args.work, "%s%d" % (mode, index))
    machine = os.path.join(args.work, "%s%d-machine" % (mode, index))
    copy_machine(args, machine)
    os.makedirs(work)
    mark = uuid.uuid4().hex
    if mode == "metrics":
        # Every runtime switch on, 10 ms rows until the signal.
        bench_metrics_runs.write_config(args, machine, work, 0, 100000000, 10)
        command = [args.sim, "metrics", "-o", "out", "-c", "metrics-config.json"]
    else:
        command = [args.sim]
    which = rng.choice([signal.SIGINT, signal.SIGTERM])
    moment = rng.uniform(0.0, 3.0)
    child = subprocess.Popen(command, cwd=work, env=environment(machine, mark),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(moment)
    sent = time.monotonic()
    child.send_signal(which)
    out, err = child.communicate()
    exit_ms = (time.monotonic() - sent) * 1000.0
    # At the exit a process of the run that the closing work killed may still
    # be ending; one still there a moment later was left behind.
    ending = marked_processes(mark)
    left = []
    if ending:
        time.sleep(0.2)
        left = marked_processes(mark)
    for entry in left:  # the run's own leftovers: end them, they are counted
        try:
            os.kill(int(entry.split()[0]), signal.SIGKILL)
        except OSError:
            pass
    closing = sum(1 for line in out.splitlines() if line.startswith(CLOSING[mode]))
    build_ms, verdict = (None, "")
    if mode == "metrics":
        build_ms, verdict = workbook_ms(args, work)
    shutil.rmtree(work)
    shutil.rmtree(machine)
    return {"signal": signal.Signals(which).name, "moment": moment, "status": child.returncode,
            "closing": closing, "ending": ending, "left": left, "exit_ms": exit_ms, "build_ms": build_ms,
            "verdict": verdict, "err": err}


def storm(args, mode, rng):
    runs = [one_run(args, mode, i, rng) for i in range(args.runs)]
    early = [r for r in runs if r["status"] < 0]  # ended by the signal itself
    handled = [r for r in runs if r["status"] >= 0]
    # Time to the exit outside the workbook build.
    outside = [r["exit_ms"] - (r["build_ms"] or 0.0) for r in handled]
    bad = []
    for r in handled:
        problems = []
        if r["status"] != 0:
            problems.append("status %d" % r["status"])
        if r["closing"] != 1:
            problems.append("%d closing lines" % r["closing"])
        if r["left"]:
            problems.append("left: " + ", ".join(r["left"]))
        if r["verdict"] not in ("", "valid", "no workbook"):
            problems.append(r["verdict"])
        if r["exit_ms"] - (r["build_ms"] or 0.0) > 500.0:
            problems.append("exit %.0f ms after the signal (workbook %.0f ms)"
                            % (r["exit_ms"], r["build_ms"] or 0.0))
        if problems:
            bad.append("  %s at %.3f s: %s" % (r["signal"], r["moment"], "; ".join(problems)))
    print("%s: %d runs (%d SIGINT, %d SIGTERM at 0-3 s)"
          % (mode, len(runs), sum(r["signal"] == "SIGINT" for r in runs),
             sum(r["signal"] == "SIGTERM" for r in runs)))
    print("  ended by the signal before its handling was set up: %d" % len(early))
    print("  status 0: %d of %d; exactly one closing line: %d; runs with a process left: %d"
          % (sum(r["status"] == 0 for r in handled), len(handled),
             sum(r["closing"] == 1 for r in handled), sum(bool(r["left"]) for r in handled)))
    ending = [r for r in handled if r["ending"] and not r["left"]]
    print("  runs with a killed process still ending at the exit (gone 0.2 s later): %d"
          % len(ending))
    for r in ending[:3]:
        print("    %s at %.3f s: %s" % (r["signal"], r["moment"], ", ".join(r["ending"])))
    if mode == "metrics":
        books = [r for r in handled if r["build_ms"] is not None]
        print("  workbooks: %d, every sheet = its CSV file: %d; build alone p50 %.0f ms, max %.0f ms"
              % (len(books), sum(r["verdict"] == "valid" for r in books),
                 bench_metrics_runs.percentile([r["build_ms"] for r in books], 0.5),
                 max([r["build_ms"] for r in books] or [float("nan")])))
    print("  signal to exit, outside the workbook build (ms): p50 %.1f  p90 %.1f  max %.1f"
          % (bench_metrics_runs.percentile(outside, 0.5), bench_metrics_runs.percentile(outside, 0.9),
             max(outside or [float("nan")])))
    print("  runs failing a check: %d" % len(bad))
    for line in bad[:20]:
        print(line)
    sys.stdout.flush()
    return len(bad)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--workbook", required=True)
    parser.add_argument("--standins", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--modes", default="export,metrics")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    failed = sum(storm(args, mode, rng) for mode in args.modes.split(","))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
