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
      stopped early is taken up where it ended. The seeds are fuzz/corpus/<target>;
      new inputs go to BUILD_DIR/corpus/<target>/ and crashing inputs to
      BUILD_DIR/crashes/<target>/. A crash does not end the campaign: the target is
      started again for the time or executions left (at most 25 times), and every
      crashing input is kept and counted. The output of every run is appended to
      BUILD_DIR/logs/<target>.log. Then one table: the executions of this run and of
      all runs, the goal, executions per second over all runs, code edges reached,
      inputs in the corpus, crashes found over all runs, and the crashing inputs of this
      run by name.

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
        temporary = folder / "ledger.json.new"
        temporary.write_text(json.dumps(ledger, indent=1, sort_keys=True) + "\n")
        temporary.replace(folder / "ledger.json")
    return ledger


def fuzz_target(build, target, seconds, runs, account):
    """Fuzzes one target for `seconds` or `runs` executions, in runs of at most CHUNK_RUNS
    executions or CHUNK_SECONDS, starting it again after a crash. After every run,
    account(executions, seconds, crash files) records it. Returns (executions, seconds
    taken, edges, corpus inputs, new crash files)."""
    program = Path(build) / "fuzz" / target
    corpus = Path(build) / "corpus" / target
    crashes = Path(build) / "crashes" / target
    logs = Path(build) / "logs"
    for folder in (corpus, crashes, logs):
        folder.mkdir(parents=True, exist_ok=True)
    before = set(crashes.iterdir())
    executed, edges, restarts = 0, 0, 0
    start = time.monotonic()
    with open(logs / (target + ".log"), "ab") as log:
        while True:
            command = [str(program), "-print_final_stats=1", f"-timeout={INPUT_TIMEOUT}",
                       f"-artifact_prefix={crashes}/"]
            if runs is not None:
                command += [f"-runs={min(CHUNK_RUNS, runs - executed)}",
                            f"-max_total_time={CHUNK_SECONDS}"]
            else:
                left = seconds - (time.monotonic() - start)
                command.append(f"-max_total_time={max(1, int(min(CHUNK_SECONDS, left)))}")
            command += [str(corpus), str(CORPORA / target)]
            log.write(("\n$ " + " ".join(command) + "\n").encode())
            log.flush()
            run_start = time.monotonic()
            known = set(crashes.iterdir())
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log.write(run.stdout)
            log.flush()
            done = EXECUTED.findall(run.stdout)
            run_executed = int(done[-1]) if done else 0
            executed += run_executed
            reached = COVERAGE.findall(run.stdout)
            edges = max([edges] + [int(e) for e in reached])
            account(run_executed, time.monotonic() - run_start,
                    sorted(str(p) for p in set(crashes.iterdir()) - known))
            if run.returncode != 0:
                restarts += 1
                if restarts > MOST_RESTARTS:
                    break
            elif run_executed == 0:
                break  # a program that ends well without running anything would loop here
            left = (runs - executed) if runs is not None else seconds - (time.monotonic() - start)
            if left < 1:
                break
    taken = time.monotonic() - start
    inputs = sum(1 for p in corpus.iterdir() if p.is_file())
    found = sorted(set(crashes.iterdir()) - before)
    return executed, taken, edges, inputs, found


def campaign(build, seconds, runs_to_goal, targets, jobs):
    known = sorted(p.name for p in CORPORA.iterdir() if p.is_dir())
    unknown = [t for t in targets if t not in known]
    if unknown:
        print("no such fuzz target: " + ", ".join(unknown), file=sys.stderr)
        return 2
    ledger = load_ledger(build)
    results = {}

    def account(target):
        def add(executed, taken, crash_files):
            add_to_ledger(build, target, executed, taken, crash_files)
        return add

    def work(target):
        goal = None
        if runs_to_goal:
            goal = run_goal(target) - ledger.get(target, {}).get("executions", 0)
            if goal <= 0:
                print(f"{target}: its goal was reached before", file=sys.stderr, flush=True)
                corpus = Path(build) / "corpus" / target
                results[target] = (0, 0, "-", sum(1 for p in corpus.iterdir() if p.is_file()), [])
                return
        print(f"fuzzing {target} " + (f"for {goal} more executions" if goal else f"for {seconds} s"),
              file=sys.stderr, flush=True)
        results[target] = fuzz_target(build, target, seconds, goal, account(target))

    chosen = [t for t in (targets or known) if (Path(build) / "fuzz" / t).exists()]
    if runs_to_goal:
        # The quickest to finish first (by the pace of earlier runs), so that a campaign
        # stopped early has brought as many targets as it could to their goals.
        def time_left(target):
            done = ledger.get(target, {"executions": 0, "seconds": 0})
            rate = done["executions"] / done["seconds"] if done["seconds"] > 0 else None
            left = max(0, run_goal(target) - done["executions"])
            return left / rate if rate else 0
        chosen.sort(key=time_left)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(work, chosen))

    ledger = load_ledger(build)
    rows, found_all = [], []
    for target in targets or known:
        if target not in results:
            rows.append((target, "-", "-", "-", "-", "-", "-", "-", "not built"))
            continue
        executed, taken, edges, inputs, found = results[target]
        total = ledger.get(target, {"executions": 0, "seconds": 0, "crashes": []})
        rate = int(total["executions"] / total["seconds"]) if total["seconds"] > 0 else 0
        goal = run_goal(target)
        rows.append((target, executed, total["executions"], goal, rate, edges, inputs,
                     len(total["crashes"]),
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


def main(argv):
    if len(argv) == 3 and argv[1] == "replay":
        return replay(argv[2])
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
