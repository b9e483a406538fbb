#!/usr/bin/env python3
"""Conservation under kill -9: rounds of the real agent killed in the middle of its work.

  soak.py BUILD_DIR ROUNDS [--seed N] [--keep]

Each round starts two opc-sims (127.0.0.1 and 127.0.0.2, the second slow to answer) and
the agent under monitor-sim, sends it a burst of station reports and station lists, and
kills the agent (SIGKILL) at a random point of the burst after a random pause. The agent
is started again with the rest of the burst, the servers announce themselves, and once
both have what they should, the agent is asked to exit. Then Firebird's isql reads the
queue database:

- every report the monitor handed over (its send was answered) must have its row for
  each server, and each server must have received it at least once: a report missing
  either way is lost;
- rows stored twice for one report and server, and reports a server received more than
  once (sent, then killed before the acknowledgement was marked), are counted as
  duplicates.

Prints a line per round and a summary; exit status 1 when anything was lost.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SERVERS = ("127.0.0.1", "127.0.0.2")
AGENT = "soak"
TIME_SCALE = "0.05"  # sending starts 0.5 s after the start; keep-alives every 50 ms
DATABASE = "DAZARERIZEDAV.FDB"
RECORD = 670  # a station record; a StationInfo block is a 16-byte header and one record


def json_lines(text):
    """The JSON objects of the complete lines of `text` (the last may still be written)."""
    for line in text.splitlines(keepends=True):
        if line.startswith("{") and line.endswith("\n"):
            yield json.loads(line)


def station_record(device, name):
    record = bytearray(RECORD)
    struct.pack_into("<i", record, 0, device)
    text = name.encode("cp1251")[:79]
    record[24] = len(text)
    record[25:25 + len(text)] = text
    return record


def station_report(device):
    header = bytearray(16)
    struct.pack_into("<i", header, 8, 4)  # the reason: the station's settings changed
    return bytes(header + station_record(device, f"soak {device}"))


def station_list(devices):
    block = bytearray(struct.pack("<i", len(devices)))
    for device in devices:
        block += station_record(device, f"soak list {device}")
    return bytes(block)


class OpcSim:
    def __init__(self, bin_dir, work, address, port, extra):
        self.control = work / f"opc-{address}.ctl"
        self.out = open(work / f"opc-{address}.out", "w+")
        args = [str(bin_dir / "opc-sim"), "--bind", address, "--control", str(self.control)]
        if port:
            args += ["--port", str(port)]
        self.process = subprocess.Popen(args + extra, stdout=self.out, stderr=subprocess.STDOUT)
        self.port = self._wait_port()

    def _wait_port(self):
        for _ in range(200):
            self.out.seek(0)
            first = self.out.readline()
            if first.startswith("listening on "):
                return int(first.rsplit(":", 1)[1])
            time.sleep(0.025)
        raise RuntimeError("opc-sim did not start")

    def command(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(str(self.control))
            s.sendall((text + "\n").encode())
            return s.recv(200).decode().strip()

    def received(self):
        """How often each station was received (station reports and resent rows)."""
        counts = {}
        self.out.seek(0)
        for event in json_lines(self.out.read()):
            if event.get("class") == "SKZ" and "device_id" in event:
                counts[event["device_id"]] = counts.get(event["device_id"], 0) + 1
        return counts

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.out.close()


def monitor_sim(bin_dir, work, home, steps, log_name):
    start_monitor_sim(bin_dir, work, home, steps, log_name).wait(300)


def sent_count(work, log):
    """The blocks a run of monitor-sim handed over: it prints a "sent" line for each
    block the agent answered, in step order, and the agent answers a block once it has
    stored what the block carries."""
    path = work / log
    if not path.exists():
        return 0
    return sum(1 for event in json_lines(path.read_text()) if event.get("event") == "sent")


def start_monitor_sim(bin_dir, work, home, steps, log_name):
    args = [str(bin_dir / "monitor-sim"), "--agent"]
    for step in steps:
        args += ["-e", step]
    args += ["--", str(bin_dir / "tarnwick"), "--headless", "--home", str(home)]
    env = dict(os.environ, VELMORA_LINK_DIR=str(work / "link"), DIALVANE_TIME_SCALE=TIME_SCALE)
    out = open(work / log_name, "w")
    return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env)


def agent_pid(monitor_pid):
    """The agent monitor-sim started, or None when it is gone."""
    try:
        children = Path(f"/proc/{monitor_pid}/task/{monitor_pid}/children").read_text().split()
    except OSError:
        return None
    for child in children:
        try:
            if b"tarnwick" in Path(f"/proc/{child}/cmdline").read_bytes():
                return int(child)
        except OSError:
            pass
    return None


def read_rows(home):
    """(device, ip, sent) of every SKZ row of the agent, read with isql."""
    query = ("set list on;\n"
             f"select SKZID, cast(IP as varchar(16)) as IP, SENDED from SKZ where ORG = '{AGENT}';\n")
    run = subprocess.run(["isql-fb", "-q", "-user", "sysdba", str(home / DATABASE)], input=query,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise RuntimeError("isql-fb: " + run.stderr.strip())
    rows, row = [], {}
    for line in run.stdout.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            row[parts[0]] = parts[1].strip()
        if "SENDED" in row:
            rows.append((int(row["SKZID"]), row["IP"], int(row["SENDED"])))
            row = {}
    return rows


def one_round(bin_dir, work, rng, number):
    first = OpcSim(bin_dir, work, SERVERS[0], 0, [])
    second = None
    try:
        second = OpcSim(bin_dir, work, SERVERS[1], first.port,
                        ["--delay", str(rng.choice((20, 60)))])
        return round_with_servers(bin_dir, work, rng, number, first, second)
    finally:
        for server in (first, second):
            if server is not None:
                server.stop()


def round_with_servers(bin_dir, work, rng, number, first, second):
    home = work / "home"
    home.mkdir(parents=True)
    (home / "OpcTarnwick.ini").write_bytes(
        (f"[Agent]\r\nName={AGENT}\r\n[OpcServers]\r\nCount=2\r\n1={SERVERS[0]}\r\n"
         f"2={SERVERS[1]}\r\nUsePort=1\r\nPort={first.port}\r\n").encode())

    # The burst: single reports and lists of three to six stations, each station once.
    base = 10000 * number
    items, device = [], base
    for index in range(rng.randint(20, 40)):
        if rng.random() < 0.2:
            devices = list(range(device, device + rng.randint(3, 6)))
            path = work / f"list-{index}"
            path.write_bytes(station_list(devices))
            items.append((f"sendfile AllStationInfo {path}", devices))
        else:
            devices = [device]
            path = work / f"station-{index}"
            path.write_bytes(station_report(device))
            items.append((f"sendfile StationInfo {path}", devices))
        device += len(devices)
    # The kill: at a random moment from a timer of this script, which may find the agent in
    # the middle of a block, of a commit or of a send; the blocks not answered by then are
    # sent again after the restart.
    # One round in five kills the agent while it starts (making its database, registering
    # its names); the others while the burst is under way, which begins half a second
    # after the agent is ready and takes about 8 ms a block.
    started = time.monotonic()
    first_run = start_monitor_sim(bin_dir, work, home,
                                  ["sleep 500"] + [step for step, _ in items] + ["sleep 60000"],
                                  "monitor-1.out")
    if rng.random() < 0.2:
        time.sleep(rng.uniform(0.0, 0.8))
    else:
        while time.monotonic() - started < 30 and "OPCTarnwickStarted" not in (
                work / "monitor-1.out").read_text():
            time.sleep(0.01)
        time.sleep(0.5 + rng.uniform(0.0, 0.008 * len(items)))
    kill_delay = time.monotonic() - started
    agent = agent_pid(first_run.pid)
    if agent is not None:
        os.kill(agent, signal.SIGKILL)
    time.sleep(0.3)
    if first_run.poll() is None:
        first_run.terminate()
    first_run.wait(60)
    pause = int(kill_delay * 1000)

    # The restart: the rest of the burst, then the servers announce themselves.
    kill_at = sent_count(work, "monitor-1.out")
    go = work / "exit-go"
    after = ["sleep 700"] + [step for step, _ in items[kill_at:]] + [f"wait-file {go} 120000", "exit"]
    restart = subprocess.Popen([sys.executable, __file__, "--monitor-run", str(bin_dir), str(work),
                                str(home), json.dumps(after)])
    time.sleep(1.0)
    for server, address in ((first, SERVERS[0]), (second, SERVERS[1])):
        server.command(f"announce {address}")

    def expected():
        handed_items = items[:sent_count(work, "monitor-1.out")]
        handed_items += items[kill_at:kill_at + sent_count(work, "monitor-2.out")]
        return {device for _, devices in handed_items for device in devices}

    deadline = time.monotonic() + 120
    # Until the rest of the burst is handed over (or the run ended early) and both servers
    # have every report handed over.
    while time.monotonic() < deadline and restart.poll() is None:
        if sent_count(work, "monitor-2.out") == len(items) - kill_at and all(
                expected() <= set(s.received()) for s in (first, second)):
            break
        time.sleep(0.2)
    go.write_text("go")
    try:
        restart.wait(180)
    except subprocess.TimeoutExpired:
        restart.kill()
        raise
    handed_devices = expected()

    rows = read_rows(home)
    received = {address: server.received() for server, address in ((first, SERVERS[0]), (second, SERVERS[1]))}

    lost_rows = duplicate_rows = lost_deliveries = duplicate_deliveries = 0
    by_key = {}
    for device, ip, _ in rows:
        by_key[(device, ip)] = by_key.get((device, ip), 0) + 1
    for device in handed_devices:
        for address in SERVERS:
            count = by_key.get((device, address), 0)
            lost_rows += count == 0
            duplicate_rows += max(0, count - 1)
            got = received[address].get(device, 0)
            lost_deliveries += got == 0
            duplicate_deliveries += max(0, got - 1)
    unsent = sum(1 for _, _, sent in rows if sent == 0)
    return {
        "round": number, "items": len(items), "killed_after": kill_at, "kill_ms": pause,
        "handed": len(handed_devices), "rows": len(rows), "lost_rows": lost_rows,
        "lost_deliveries": lost_deliveries, "duplicate_rows": duplicate_rows,
        "duplicate_deliveries": duplicate_deliveries, "unsent_rows": unsent,
    }


def main(argv):
    if len(argv) > 1 and argv[1] == "--monitor-run":  # the restarted agent, in the background
        bin_dir, work, home, steps = Path(argv[2]), Path(argv[3]), Path(argv[4]), json.loads(argv[5])
        monitor_sim(bin_dir, work, home, steps, "monitor-2.out")
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("rounds", type=int)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep each round's folder")
    options = parser.parse_args(argv[1:])
    seed = options.seed if options.seed is not None else int(time.time())
    rng = random.Random(seed)
    bin_dir = Path(options.build).resolve() / "bin"
    print(f"soak: {options.rounds} rounds, seed {seed}", flush=True)
    totals = {"handed": 0, "lost_rows": 0, "lost_deliveries": 0, "duplicate_rows": 0,
              "duplicate_deliveries": 0}
    for number in range(1, options.rounds + 1):
        work = Path(tempfile.mkdtemp(prefix="tarnwick-soak-"))
        try:
            result = one_round(bin_dir, work, rng, number)
        finally:
            if not options.keep:
                shutil.rmtree(work, ignore_errors=True)
        for key in totals:
            totals[key] += result[key]
        print(f"round {number}: {result['items']} blocks, killed at {result['kill_ms']} ms after "
              f"{result['killed_after']}; {result['handed']} reports handed over, "
              f"{result['rows']} rows; lost {result['lost_rows']} rows, "
              f"{result['lost_deliveries']} deliveries; duplicates {result['duplicate_rows']} rows, "
              f"{result['duplicate_deliveries']} deliveries; unsent at the end "
              f"{result['unsent_rows']}" + (f" ({work})" if options.keep else ""), flush=True)
    print(f"soak: {options.rounds} rounds, {totals['handed']} reports handed over, "
          f"lost {totals['lost_rows']} rows and {totals['lost_deliveries']} deliveries, "
          f"duplicates {totals['duplicate_rows']} rows and {totals['duplicate_deliveries']} "
          f"deliveries (seed {seed})")
    return 1 if totals["lost_rows"] or totals["lost_deliveries"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
