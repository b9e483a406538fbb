#!/usr/bin/env python3
"""Runs every benchmark and prints one table of their figures.

Each benchmark prints its own lines as it goes; with DV_BENCH_TABLE set it also prints
one tab-separated FIGURE line per figure (bench/figure.h), which this collects into a
table at the end: figure, value, the reference measured in the same run, the ratio,
the goal, and whether it was met.

    tools/bench/bench_table.py BUILD_DIR
"""
import os
import subprocess
import sys

# Each benchmark with the arguments that make a run of it representative but not long.
BENCHMARKS = [
    ("command_recognition", ["5000"]),
    ("message_codec", ["100"]),
    ("link_roundtrip", ["2000"]),
    ("job_log_throughput", []),
    ("port_reading", ["0.5"]),
    ("call_timing", ["5"]),
    ("driver_idle", ["12"]),
    ("agent_idle", []),
    ("queue_database", []),
    ("uplink_send_cost", ["200", "7"]),
    ("uplink_delivery_delay", ["20"]),
    ("history_download", ["1"]),
    ("program_load", ["1"]),
    ("console_throughput", ["256", "5"]),
]

HEADINGS = ["figure", "value", "reference (same run)", "ratio", "goal", ""]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bench_dir = os.path.join(sys.argv[1], "bench")
    environment = dict(os.environ, DV_BENCH_TABLE="1")
    environment.pop("DIALVANE_TIME_SCALE", None)  # the figures are at real time
    rows, failed = [], []
    for name, arguments in BENCHMARKS:
        print(f"== {name} {' '.join(arguments)}", flush=True)
        process = subprocess.Popen([os.path.join(bench_dir, name), *arguments], env=environment,
                                   stdout=subprocess.PIPE, text=True)
        for line in process.stdout:
            if line.startswith("FIGURE\t"):
                rows.append(line.rstrip("\n").split("\t")[1:])
            else:
                print("  " + line, end="", flush=True)
        if process.wait() != 0:
            failed.append(name)
    widths = [max(len(r[i]) for r in [HEADINGS, *rows]) for i in range(len(HEADINGS))]
    print()
    for row in [HEADINGS, ["-" * w for w in widths], *rows]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    if failed:
        print(f"\nbenchmarks that failed: {', '.join(failed)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
