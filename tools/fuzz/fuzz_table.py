#!/usr/bin/env python3
"""Runs the libFuzzer programs of a fuzz build and prints one table of their figures.

  fuzz_table.py replay BUILD_DIR
      Every target once over its corpus (fuzz/corpus/<target>), without fuzzing, and once
      over an empty input. The coverage (code edges reached) of both shows what the
      corpus reaches beyond a bare call of the target. A target fails when it crashes
      or its corpus reaches fewer edges than its floor in fuzz/coverage_floors: a floor
      that is not met means the code under test lost its instrumentation or the corpus
      lost inputs.

  fuzz_table.py campaign BUILD_DIR [--jobs N] SECONDS [TARGET...]
  fuzz_table.py campaign BUILD_DIR [--jobs N] --runs [TARGET...]
      Fuzzes every target (or those named), N at a time (as many as there are
      processors unless told): for SECONDS each, or with --runs to its execution goal
      (10 million for the product's targets, 1 million for the tools' targets, whose
      harnesses include tools/). The goal counts every execution of earlier campaigns
      over the same build folder, kept in BUILD_DIR/campaign/ledger.json: a campaign
      stopped early is taken up where it ended. With --runs, each free worker takes the
      target nearest its goal in time at the best pace of its runs (one not yet
      measured first, for a minute that measures it), in runs of at most 2 million
      executions or 15 minutes. The seeds are fuzz/corpus/<target>;
      new inputs go to BUILD_DIR/corpus/<target>/ and crashing inputs to
      BUILD_DIR/crashes/<target>/. A crash does not end the campaign: the target is
      started again for the time or executions left (at most 25 times), and every
      crashing input is kept and counted. The output of every run is appended to
      BUILD_DIR/logs/<target>.log. Then one table: the executions of this run and of
      all runs, the goal, executions per second over all runs, code edges reached,
      inputs in the corpus, crashes found over all runs, and the crashing inputs of this
      run by name.

  fuzz_table.py ledger BUILD_DIR
      The ledger of BUILD_DIR's campaigns so far: every target's executions against its
      goal, executions per second, hours of fuzzing and crashes found, also while a
      campaign runs.

Exit status: 0 when every target held, 1 otherwise.
"""
import concurrent.futures
import fcntl
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
CORPORA = TOP / "fuzz" / "corpus"
FLOORS = TOP / "fuzz" / "coverage_floors"

INITED = re.compile(rb"#(\d+)\s+INITED cov: (\d+)")
COVERAGE = re.compile(rb"\bcov: (\d+)")
EXECUTED = re.compile(rb"stat::number_of_executed_units: (\d+)")

# Execution goals of a campaign run to a count.
PRODUCT_RUNS = 10_000_000
TOOL_RUNS = 1_000_000
# A target that keeps crashing is started again at most this many times.
MOST_RESTARTS = 25
# A campaign runs each target in runs of at most this many executions or seconds, and
# writes its ledger after each, so that a campaign stopped early loses little.
CHUNK_RUNS = 2_000_000
CHUNK_SECONDS = 900
# A target not yet measured gets a first run this short.
FIRST_RUN_SECONDS = 60
# Longest time one input may take before libFuzzer calls it a hang (seconds).
INPUT_TIMEOUT = 30


def read_floors():
    floors = {}
    for line in FLOORS.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, floor = line.split()
            floors[name] = int(floor)
    return floors


def coverage(program, inputs):
    """(edges reached, exit status, output) of one run over `inputs` without fuzzing."""
    run = subprocess.run([str(program), "-runs=0", str(inputs)], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=600)
    found = INITED.findall(run.stdout)
    return (int(found[-1][1]) if found else None), run.returncode, run.stdout


def print_table(header, rows, left):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(v).ljust(w) if i in left else str(v).rjust(w)
                        for i, (v, w) in enumerate(zip(row, widths))).rstrip())


def replay(build):
    floors = read_floors()
    targets = sorted(p.name for p in CORPORA.iterdir() if p.is_dir())
    missing = [t for t in targets if t not in floors]
    if missing:
        print("no coverage floor for: " + ", ".join(missing), file=sys.stderr)
        return 1
    rows, failed = [], []
    with tempfile.TemporaryDirectory() as empty:
        for target in targets:
            program = Path(build) / "fuzz" / target
            if not program.exists():
                rows.append((target, "-", "-", "-", floors[target], "not built"))
                failed.append(target)
                continue
            corpus = CORPORA / target
            inputs = sum(1 for p in corpus.iterdir() if p.is_file())
            bare, _, _ = coverage(program, empty)
            reached, status, output = coverage(program, corpus)
            if status != 0 or reached is None:
                verdict = "CRASH"
                sys.stderr.write(output.decode(errors="replace")[-4000:])
            elif reached < floors[target]:
                verdict = "BELOW FLOOR"
            else:
                verdict = "ok"
            if verdict != "ok":
                failed.append(target)
            rows.append((target, inputs, bare, reached, floors[target], verdict))
    print_table(("target", "inputs", "cov empty", "cov corpus", "floor", "result"), rows,
                left={0, 5})
    if failed:
        print("fuzz corpus replay failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


def is_tool_target(target):
    """A target whose harness includes a tool's header fuzzes a tool."""
    harness = TOP / "fuzz" / (target + ".cpp")
    return harness.exists() and '#include "tools/' in harness.read_text(errors="replace")


def run_goal(target):
    return TOOL_RUNS if is_tool_target(target) else PRODUCT_RUNS


def load_ledger(build):
    """What earlier runs of a campaign did, by target: executions, seconds, crashes."""
    path = Path(build) / "campaign" / "ledger.json"
    return json.loads(path.read_text()) if path.exists() else {}


def add_to_ledger(build, target, executions, seconds, crash_files):
    """Adds one run to the ledger under a lock, so that campaigns running at the same
    time over one build folder both count. Returns the ledger as it is now."""
    folder = Path(build) / "campaign"
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "ledger.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ledger = load_ledger(build)
        entry = ledger.setdefault(target, {"executions": 0, "seconds": 0, "crashes": []})
        entry["executions"] += executions
        entry["seconds"] = round(entry["seconds"] + seconds, 1)
        entry["crashes"] += crash_files
        # The best pace of a run of some length: a run that shared its processor with
        # other work was slower than the target is.
        if seconds >= 10:
            entry["best_rate"] = max(entry.get("best_rate", 0), int(executions / seconds))
        temporary = folder / "ledger.json.new"
        temporary.write_text(json.dumps(ledger, indent=1, sort_keys=True) + "\n")
        temporary.replace(folder / "ledger.json")
    return ledger


class Target:
    """One target of a campaign: its folders, and what this campaign did with it."""

    def __init__(self, build, name):
        self.name = name
        self.build = Path(build)
        self.program = self.build / "fuzz" / name
        self.corpus = self.build / "corpus" / name
        self.crashes = self.build / "crashes" / name
        for folder in (self.corpus, self.crashes, self.build / "logs"):
            folder.mkdir(parents=True, exist_ok=True)
        self.crashes_before = set(self.crashes.iterdir())
        self.executed = 0
        self.edges = 0
        self.restarts = 0
        self.running = False

    def run(self, runs=None, seconds=CHUNK_SECONDS):
        """One run of libFuzzer, to `runs` executions or for `seconds`, whichever ends
        first, added to the ledger. Returns whether it ended well."""
        command = [str(self.program), "-print_final_stats=1", f"-timeout={INPUT_TIMEOUT}",
                   f"-artifact_prefix={self.crashes}/", f"-max_total_time={max(1, int(seconds))}"]
        if runs is not None:
            command.append(f"-runs={runs}")
        command += [str(self.corpus), str(CORPORA / self.name)]
        known = set(self.crashes.iterdir())
        start = time.monotonic()
        with open(self.build / "logs" / (self.name + ".log"), "ab") as log:
            log.write(("\n$ " + " ".join(command) + "\n").encode())
            log.flush()
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log.write(run.stdout)
        done = EXECUTED.findall(run.stdout)
        executed = int(done[-1]) if done else 0
        self.executed += executed
        self.edges = max([self.edges] + [int(e) for e in COVERAGE.findall(run.stdout)])
        add_to_ledger(self.build, self.name, executed, time.monotonic() - start,
                      sorted(str(p) for p in set(self.crashes.iterdir()) - known))
        if run.returncode != 0:
            self.restarts += 1
        elif executed == 0:
            # A program that ends well without running anything would be started forever.
            self.restarts = MOST_RESTARTS + 1
        return run.returncode == 0

    def found(self):
        return sorted(set(self.crashes.iterdir()) - self.crashes_before)

    def inputs(self):
        return sum(1 for p in self.corpus.iterdir() if p.is_file())


def fuzz_for(target, seconds):
    """Fuzzes one target for `seconds`, starting it again after a crash."""
    start = time.monotonic()
    while target.restarts <= MOST_RESTARTS:
        left = seconds - (time.monotonic() - start)
        if left < 1:
            break
        if target.run(seconds=min(CHUNK_SECONDS, left)):
            break


def fuzz_to_goals(build, targets, jobs):
    """Runs of the targets, `jobs` at a time, until each has its goal of executions in
    the ledger. Each worker takes the target that needs the least time to its goal at
    the pace the ledger shows (a target not yet measured first, for a short run that
    measures it), so that a campaign stopped early has brought as many targets as it
    could to their goals."""
    lock = threading.Lock()

    def left(target):
        return run_goal(target.name) - load_ledger(build).get(target.name, {}).get("executions", 0)

    def time_to_goal(target):
        done = load_ledger(build).get(target.name, {"executions": 0, "seconds": 0})
        if done["seconds"] <= 0 or done["executions"] <= 0:
            return 0
        rate = max(done.get("best_rate", 0), done["executions"] / done["seconds"])
        return left(target) / rate

    def next_target():
        with lock:
            ready = [t for t in targets
                     if not t.running and t.restarts <= MOST_RESTARTS and left(t) > 0]
            if not ready:
                return None
            target = min(ready, key=time_to_goal)
            target.running = True
            return target

    def worker():
        while (target := next_target()) is not None:
            measured = time_to_goal(target) > 0
            print(f"fuzzing {target.name}: {left(target)} executions to its goal", file=sys.stderr,
                  flush=True)
            target.run(runs=min(CHUNK_RUNS, left(target)),
                       seconds=CHUNK_SECONDS if measured else FIRST_RUN_SECONDS)
            with lock:
                target.running = False

    threads = [threading.Thread(target=worker) for _ in range(jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def campaign(build, seconds, runs_to_goal, names, jobs):
    known = sorted(p.name for p in CORPORA.iterdir() if p.is_dir())
    unknown = [t for t in names if t not in known]
    if unknown:
        print("no such fuzz target: " + ", ".join(unknown), file=sys.stderr)
        return 2
    names = names or known
    targets = [Target(build, t) for t in names if (Path(build) / "fuzz" / t).exists()]
    if runs_to_goal:
        fuzz_to_goals(build, targets, jobs)
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(lambda t: fuzz_for(t, seconds), targets))

    ledger = load_ledger(build)
    by_name = {t.name: t for t in targets}
    rows, found_all = [], []
    for name in names:
        if name not in by_name:
            rows.append((name, "-", "-", "-", "-", "-", "-", "-", "not built"))
            continue
        target = by_name[name]
        found = target.found()
        total = ledger.get(name, {"executions": 0, "seconds": 0, "crashes": []})
        rate = int(total["executions"] / total["seconds"]) if total["seconds"] > 0 else 0
        goal = run_goal(name)
        rows.append((name, target.executed, total["executions"], goal, rate,
                     target.edges or "-", target.inputs(), len(total["crashes"]),
                     "CRASH" if found else ("ok" if total["executions"] >= goal else "below goal")))
        found_all += found
    print_table(("target", "this run", "executions", "goal", "exec/s", "cov", "corpus",
                 "crashes", "result"), rows, left={0, 8})
    for path in found_all:
        print(f"crash: {path}")
    failed = [r[0] for r in rows if r[8] == "CRASH"]
    if failed:
        print("fuzz campaign found crashes in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


def show_ledger(build):
    """The executions of every campaign so far, by target, against their goals."""
    ledger = load_ledger(build)
    rows = []
    for name in sorted(p.name for p in CORPORA.iterdir() if p.is_dir()):
        total = ledger.get(name, {"executions": 0, "seconds": 0, "crashes": []})
        goal = run_goal(name)
        rate = int(total["executions"] / total["seconds"]) if total["seconds"] > 0 else 0
        rows.append((name, total["executions"], goal,
                     f"{min(100, 100 * total['executions'] // goal)}%", rate,
                     round(total["seconds"] / 3600, 2), len(total["crashes"])))
    print_table(("target", "executions", "goal", "done", "exec/s", "hours", "crashes"), rows,
                left={0})
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "replay":
        return replay(argv[2])
    if len(argv) == 3 and argv[1] == "ledger":
        return show_ledger(argv[2])
    jobs = os.cpu_count() or 1
    if len(argv) >= 5 and argv[1] == "campaign" and argv[3] == "--jobs" and argv[4].isdigit():
        jobs = max(1, int(argv[4]))
        argv = argv[:3] + argv[5:]
    if len(argv) >= 4 and argv[1] == "campaign":
        if argv[3] == "--runs":
            return campaign(argv[2], None, True, argv[4:], jobs)
        if argv[3].isdigit() and int(argv[3]) > 0:
            return campaign(argv[2], int(argv[3]), False, argv[4:], jobs)
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
