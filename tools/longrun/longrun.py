#!/usr/bin/env python3
"""A long run of both programs at a scaled time, watching their memory and descriptors.

  longrun.py BUILD_DIR [--hours H] [--scale S] [--keep]

The agent relays station reports from monitor-sim to two opc-sims, one of which goes
down and comes back again and again, while the driver runs under a monitor-sim of its
own and calls a station behind modem-sim over and over, reads the SMS inbox, and polls
it on its own (a job at most every second, a report every 200 ms of real time). Both run at DIALVANE_TIME_SCALE=S (0.01: a day in 14.4 minutes), for H
hours of their time (24).

Resident memory (VmRSS) and open descriptors of each program are sampled every second;
the first sample is taken once the programs have warmed up (a twentieth of the run).
Prints the figures at start and end and the highest, per program. Exit status 1 when
a program ended early, when its descriptors grew (the fewest of the last fifth of the
samples above the most of the first fifth), or when its memory grew by more than a
quarter and 8 MiB.
"""
import argparse
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STATION = 686


def station_report(device):
    block = bytearray(STATION)
    block[8:12] = (4).to_bytes(4, "little")
    block[16:20] = device.to_bytes(4, "little")
    name = f"long run {device}".encode()
    block[40] = len(name)
    block[41:41 + len(name)] = name
    return bytes(block)


def child_named(parent, name):
    try:
        children = Path(f"/proc/{parent}/task/{parent}/children").read_text().split()
    except OSError:
        return None
    for child in children:
        try:
            if name.encode() in Path(f"/proc/{child}/cmdline").read_bytes():
                return int(child)
        except OSError:
            pass
    return None


def sample(pid):
    """(resident KiB, open descriptors) of the process, or None when it is gone."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
        descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    for line in status.splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]), descriptors
    return None


def wait_for_first_line(path, prefix):
    for _ in range(400):
        if path.exists():
            text = path.read_text()
            if text.startswith(prefix) and "\n" in text:
                return text.split("\n", 1)[0]
        time.sleep(0.025)
    raise RuntimeError(f"{path.name}: no '{prefix}' line")


def control(path, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(str(path))
        s.sendall((command + "\n").encode())
        s.recv(200)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--hours", type=float, default=24.0)
    parser.add_argument("--scale", type=float, default=0.01)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    options = parser.parse_args(argv[1:])
    bin_dir = Path(options.build).resolve() / "bin"
    seconds = options.hours * 3600 * options.scale
    work = Path(tempfile.mkdtemp(prefix="longrun-"))
    env = dict(os.environ, VELMORA_LINK_DIR=str(work / "link"),
               DIALVANE_TIME_SCALE=str(options.scale), RUNTIME_DIRECTORY=str(work / "run"))
    rng = random.Random(1)
    processes = []

    def start(args, out_name, cwd=None):
        out = open(work / out_name, "w")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=cwd)
        processes.append(process)
        return process

    try:
        # The agent, two servers, and a report every 200 ms of real time.
        home = work / "agent"
        home.mkdir()
        start([str(bin_dir / "opc-sim"), "--control", str(work / "a.ctl")], "opc-a.out")
        port = wait_for_first_line(work / "opc-a.out", "listening on ").rsplit(":", 1)[1]
        start([str(bin_dir / "opc-sim"), "--bind", "127.0.0.2", "--port", port, "--control",
               str(work / "b.ctl")], "opc-b.out")
        wait_for_first_line(work / "opc-b.out", "listening on ")
        (home / "OpcTarnwick.ini").write_bytes(
            ("[Agent]\r\nName=longrun\r\n[OpcServers]\r\nCount=2\r\n1=127.0.0.1\r\n"
             f"2=127.0.0.2\r\nUsePort=1\r\nPort={port}\r\n").encode())
        reports = int(seconds / 0.2)
        with open(work / "agent.script", "w") as script:
            for i in range(reports):
                report = work / f"station-{i % 50}"
                if not report.exists():
                    report.write_bytes(station_report(5000 + i % 50))
                script.write(f"sendfile StationInfo {report}\nsleep 200\n")
            script.write(f"wait-file {work / 'stop'} 3600000\nexit\n")
        agent_monitor = start([str(bin_dir / "monitor-sim"), "--agent", "--script",
                               str(work / "agent.script"), "--", str(bin_dir / "tarnwick"),
                               "--headless", "--home", str(home)], "agent-monitor.out")

        # The driver, with calls to a station and inbox reads, a job every 2 s of real time.
        scenario = json.loads((Path(__file__).resolve().parents[1] / "modem-sim" / "scenarios" /
                               "demo.json").read_text())
        (work / "modem.json").write_text(json.dumps(scenario))
        start([str(bin_dir / "modem-sim"), "--scenario", str(work / "modem.json")], "modem.out")
        modem = wait_for_first_line(work / "modem.out", "listening on ").split()[-1]
        (work / "dialvane.ini").write_text(f"[Port]\nNumber=3\n[PortMap]\nCOM3=rfc2217://{modem}\n")
        jobs = int(seconds)
        with open(work / "driver.script", "w") as script:
            script.write("command Init Modem\n")
            for i in range(jobs):
                if i % 4 == 3:
                    script.write("command Get messages\n")
                else:
                    script.write("command Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]\n")
                script.write("sleep 1000\n")
            script.write(f"wait-file {work / 'stop'} 3600000\nsignal TERM\ngrant-exit\n")
        (work / "run").mkdir()
        driver_monitor = start([str(bin_dir / "monitor-sim"), "--driver", "--script",
                                str(work / "driver.script"), "--", str(bin_dir / "dialvane"),
                                "--headless", "--config", str(work / "dialvane.ini")],
                               "driver-monitor.out", cwd=work)

        print(f"long run: {options.hours:g} hours at time scale {options.scale:g}, "
              f"{seconds:.0f} s; {reports} station reports, {jobs} driver jobs; in {work}",
              flush=True)
        programs = {}
        for _ in range(400):
            programs = {"tarnwick": child_named(agent_monitor.pid, "tarnwick"),
                        "dialvane": child_named(driver_monitor.pid, "dialvane")}
            if all(programs.values()):
                break
            time.sleep(0.05)
        if not all(programs.values()):
            raise RuntimeError(f"the programs did not start: {programs}")

        began = time.monotonic()
        warm = seconds / 20
        samples = {name: [] for name in programs}
        next_flap = began + rng.uniform(5, 30)
        b_up = True
        printed_tenth = 0
        while time.monotonic() - began < seconds:
            time.sleep(1.0)
            now = time.monotonic()
            if now >= next_flap:
                b_up = not b_up
                control(work / "b.ctl", "up" if b_up else "down")
                next_flap = now + rng.uniform(5, 30)
            if now - began < warm:
                continue
            for name, pid in programs.items():
                figures = sample(pid)
                if figures is not None:
                    samples[name].append((now - began, *figures))
            # A line at each tenth of the run, so that a slope shows from a plateau.
            tenth = int(10 * (now - began) / seconds)
            if tenth > printed_tenth:
                printed_tenth = tenth
                print(f"  at {now - began:4.0f} s: " + "; ".join(
                    f"{name} {rows[-1][1] / 1024:.1f} MiB, {rows[-1][2]} descriptors"
                    for name, rows in samples.items() if rows), flush=True)
        if not b_up:
            control(work / "b.ctl", "up")
        ended = {name: sample(pid) is None for name, pid in programs.items()}
        (work / "stop").write_text("stop")

        failed = False
        for name, rows in samples.items():
            if not rows or ended[name]:
                print(f"{name}: ended before the run did", flush=True)
                failed = True
                continue
            first, last = rows[0], rows[-1]
            most_rss = max(r[1] for r in rows)
            most_fds = max(r[2] for r in rows)
            print(f"{name}: at {first[0]:.0f} s {first[1] / 1024:.1f} MiB resident, {first[2]} "
                  f"descriptors; at {last[0]:.0f} s {last[1] / 1024:.1f} MiB, {last[2]}; highest "
                  f"{most_rss / 1024:.1f} MiB, {most_fds} descriptors; {len(rows)} samples",
                  flush=True)
            # Connections come and go: descriptors grew when the fewest of the last fifth
            # of the run are more than the most of the first fifth.
            fifth = max(1, len(rows) // 5)
            if (min(r[2] for r in rows[-fifth:]) > max(r[2] for r in rows[:fifth]) or
                    last[1] > first[1] * 1.25 + 8192):
                print(f"{name}: grew", flush=True)
                failed = True
        received = [sum(1 for line in (work / f).read_text().splitlines() if '"event":"message"' in line)
                    for f in ("opc-a.out", "opc-b.out")]
        results = (work / "driver-monitor.out").read_text().count('"event":"result"')
        print(f"servers received {received[0]} and {received[1]} messages; the driver's monitor "
              f"got {results} results", flush=True)
        for monitor in (agent_monitor, driver_monitor):
            try:
                monitor.wait(120)
            except subprocess.TimeoutExpired:
                failed = True
        return 1 if failed else 0
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
