#!/usr/bin/env python3
"""Runs the libFuzzer programs of a fuzz build and prints one table of their figures.

  fuzz_table.py replay BUILD_DIR
      Every target once over its corpus (fuzz/corpus/<target>), without fuzzing, and once
      over an empty input. The coverage (code edges reached) of both shows what the
      corpus reaches beyond a bare call of the target. A target fails when it crashes
      or its corpus reaches fewer edges than its floor in fuzz/coverage_floors: a floor
      that is not met means the code under test lost its instrumentation or the corpus
      lost inputs.

  fuzz_table.py campaign BUILD_DIR SECONDS [TARGET...]
  fuzz_table.py campaign BUILD_DIR --runs [TARGET...]
      Fuzzes every target (or those named) one after another: for SECONDS each, or with
      --runs to its execution goal (10 million for the product's targets, 1 million for
      the tools' targets, whose harnesses include tools/). The seeds are
      fuzz/corpus/<target>; new inputs go to BUILD_DIR/corpus/<target>/ and crashing
      inputs to BUILD_DIR/crashes/<target>/. A crash does not end the campaign: the
      target is started again for the time or executions left (at most 25 times), and
      every crashing input is kept and counted. The output of every run is appended to
      BUILD_DIR/logs/<target>.log. Then one table: executions, executions per second,
      code edges reached, inputs in the corpus and crashes found, and the crashing
      inputs by name.

Exit status: 0 when every target held, 1 otherwise.
"""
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


def fuzz_target(build, target, seconds, runs):
    """Fuzzes one target for `seconds` or `runs` executions, starting it again after a
    crash. Returns (executions, seconds taken, edges, corpus inputs, new crash files)."""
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
                command.append(f"-runs={runs - executed}")
            else:
                command.append(f"-max_total_time={max(1, int(seconds - (time.monotonic() - start)))}")
            command += [str(corpus), str(CORPORA / target)]
            log.write(("\n$ " + " ".join(command) + "\n").encode())
            log.flush()
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log.write(run.stdout)
            done = EXECUTED.findall(run.stdout)
            executed += int(done[-1]) if done else 0
            reached = COVERAGE.findall(run.stdout)
            edges = max([edges] + [int(e) for e in reached])
            if run.returncode == 0:
                break
            restarts += 1
            left = (runs - executed) if runs is not None else seconds - (time.monotonic() - start)
            if restarts > MOST_RESTARTS or left < 1:
                break
    taken = time.monotonic() - start
    inputs = sum(1 for p in corpus.iterdir() if p.is_file())
    found = sorted(set(crashes.iterdir()) - before)
    return executed, taken, edges, inputs, found


def campaign(build, seconds, runs_to_goal, targets):
    known = sorted(p.name for p in CORPORA.iterdir() if p.is_dir())
    unknown = [t for t in targets if t not in known]
    if unknown:
        print("no such fuzz target: " + ", ".join(unknown), file=sys.stderr)
        return 2
    rows, found_all = [], []
    for target in targets or known:
        if not (Path(build) / "fuzz" / target).exists():
            rows.append((target, "-", "-", "-", "-", "-", "not built"))
            continue
        goal = run_goal(target) if runs_to_goal else None
        print(f"fuzzing {target} " + (f"to {goal} executions" if goal else f"for {seconds} s"),
              file=sys.stderr, flush=True)
        executed, taken, edges, inputs, found = fuzz_target(build, target, seconds, goal)
        rate = int(executed / taken) if taken > 0 else 0
        rows.append((target, executed, rate, edges, inputs, len(found),
                     "CRASH" if found else "ok"))
        found_all += found
    print_table(("target", "executions", "exec/s", "cov", "corpus", "crashes", "result"), rows,
                left={0, 6})
    for path in found_all:
        print(f"crash: {path}")
    failed = [r[0] for r in rows if r[6] != "ok"]
    if failed:
        print("fuzz campaign found crashes in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "replay":
        return replay(argv[2])
    if len(argv) >= 4 and argv[1] == "campaign":
        if argv[3] == "--runs":
            return campaign(argv[2], None, True, argv[4:])
        if argv[3].isdigit() and int(argv[3]) > 0:
            return campaign(argv[2], int(argv[3]), False, argv[4:])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
