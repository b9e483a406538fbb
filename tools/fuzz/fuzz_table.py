#!/usr/bin/env python3
"""Runs the libFuzzer programs of a fuzz build and prints one table of their figures.

  fuzz_table.py replay BUILD_DIR
      Every target once over its corpus (fuzz/corpus/<target>), without fuzzing, and once
      over an empty input. The coverage (code edges reached) of both shows what the
      corpus reaches beyond a bare call of the target. A target fails when it crashes
      or its corpus reaches fewer edges than its floor in fuzz/coverage_floors: a floor
      that is not met means the code under test lost its instrumentation or the corpus
      lost inputs.

Exit status: 0 when every target held, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
CORPORA = TOP / "fuzz" / "corpus"
FLOORS = TOP / "fuzz" / "coverage_floors"

INITED = re.compile(rb"#(\d+)\s+INITED cov: (\d+)")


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
    header = ("target", "inputs", "cov empty", "cov corpus", "floor", "result")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(v).ljust(w) if i == 0 or i == 5 else str(v).rjust(w)
                        for i, (v, w) in enumerate(zip(row, widths))).rstrip())
    if failed:
        print("fuzz corpus replay failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "replay":
        return replay(argv[2])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
