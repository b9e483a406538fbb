#!/usr/bin/env python3
"""An independent peer of the monitor link, written from docs/monitor-link.md alone.

It plays the monitor against echo-satellite in both of its forms (driver and agent), and
plays a satellite against monitor-sim. Every check is reported; the exit code is 0 only when
all of them passed. Every wait has a time limit, so a hang shows up as a failed check.

    python3 python_monitor_test.py --satellite PATH --monitor-sim PATH
"""

import argparse
import errno
import json
import os
import queue
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# --- The wire, as the document describes it -------------------------------------------------

WM_COPYDATA = 0x4A
HEADER = struct.Struct("<IIII")  # message, wParam, tag, size
ANSWER = struct.Struct("<I")
MAX_BLOCK = 64 * 1024 * 1024
FIRST_HANDLE = 0x00010000
LAST_HANDLE = 0x7FFFFFFF
UCRED = struct.Struct("iII")  # pid, uid, gid

# How long a peer may take; generous so that a slow machine does not fail a check.
SEND_TIMEOUT = 30.0
WAIT_TIMEOUT = 30.0
FRAME_READ_TIMEOUT = 10.0
# All waits together stay within this, below the test's own time-out, so that a peer that
# hangs turns the remaining checks into quick failures and the report is still printed.
RUN_BUDGET = 90.0
_run_deadline = time.monotonic() + RUN_BUDGET


def limited(seconds):
    """`seconds`, cut down to what is left of the run's budget (with a short minimum)."""
    return max(0.5, min(seconds, _run_deadline - time.monotonic()))

DRIVER_NAMES = [  # (name, receiving window: None for an outgoing name)
    ("TimeTick", None),
    ("Connection", None),
    ("Exchange", None),
    ("CallResults", None),
    ("SMSData", None),
    ("ModemStatusOK", None),
    ("ModemStatusError", None),
    ("SMSGettingWarning", None),
    ("SMSGettingError", None),
    ("CommandToDialvane", "command"),
    ("CommandToDialvaneEx", "command"),
    ("ShowRequest", "main"),
    ("ExitRequest", "main"),
    ("ExitReady", "main"),
    ("SendResults", None),
]

AGENT_NAMES = (
    [(n, None) for n in ("AddStation", "SetStationSettings", "EnqueueCall", "DeleteStation",
                         "ResetAllStationAlarms", "AcceptStationManualSettings",
                         "SetStationMaintenance")]
    + [(p + n, None) for p in ("GRP", "BIP", "TIZ")
       for n in ("AddController", "SetControllerSettings", "EnqueueCall", "DeleteController")]
    + [("GetAllStationInfoTarnwick", None), ("AllStationInfoForAgent", "main")]
    + [(p + "AllControllersInfoForAgent" + s, d) for p in ("BIP", "GRP", "TIZ")
       for s, d in (("Get", None), ("", "main"))]
    + [(n, "main") for n in ("ShowRequest", "ExitRequest", "ExitReady", "AllStationInfo",
                             "StationInfo", "GRPAllControllersInfo", "GRPControllerInfo",
                             "BIPAllControllersInfo", "BIPControllerInfo",
                             "TIZAllControllersInfo", "TIZControllerInfo",
                             "GRPHistoryReceived", "GRPHistoryReceivingError",
                             "TCPGRPControllerInfo")]
    + [("OPCTarnwickStarted", None)]
)


def header(tag, size, wparam=0, message=WM_COPYDATA):
    return HEADER.pack(message, wparam, tag, size)


def frame(tag, data, wparam=0):
    return header(tag, len(data), wparam) + data


class SendResult:
    """How one send ended: an answer, or why there was none."""

    def __init__(self, answer=None, failure=None):
        self.answer = answer
        self.failure = failure

    def __repr__(self):
        if self.failure is None:
            return "answer %d (0x%X)" % (self.answer, self.answer)
        return self.failure


def peer_uid(sock):
    return UCRED.unpack(sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, UCRED.size))[1]


def send_datagrams(folder, handle, datagrams, timeout=SEND_TIMEOUT, pause=0.0):
    """One send: connect to window `handle`, write `datagrams`, wait for the 4-byte answer."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        sock.settimeout(limited(timeout))
        try:
            sock.connect(os.path.join(folder, str(handle)))
        except OSError as e:
            return SendResult(failure="connect failed: %s" % e)
        if peer_uid(sock) != os.geteuid():
            return SendResult(failure="receiver runs under another user")
        try:
            for i, datagram in enumerate(datagrams):
                if i and pause:
                    time.sleep(pause)  # lets the receiver see the pieces one at a time
                sock.send(datagram)
            answer = sock.recv(64)
        except socket.timeout:
            return SendResult(failure="timed out")
        except OSError as e:
            return SendResult(failure="connection error: %s" % e)
        if not answer:
            return SendResult(failure="closed without an answer")
        if len(answer) != ANSWER.size:
            return SendResult(failure="answer of %d bytes" % len(answer))
        return SendResult(answer=ANSWER.unpack(answer)[0])
    finally:
        sock.close()


def send_block(folder, handle, tag, data=b"", wparam=0, timeout=SEND_TIMEOUT):
    return send_datagrams(folder, handle, [frame(tag, data, wparam)], timeout)


def recv_datagram(sock):
    """One whole datagram, however long: peek with a growing buffer until it fits."""
    size = 65536 + HEADER.size
    while True:
        _, _, flags, _ = sock.recvmsg(size, 0, socket.MSG_PEEK)
        if not flags & socket.MSG_TRUNC:
            return sock.recv(size)
        size *= 2


class Frame:
    def __init__(self, message, wparam, tag, data, datagram_sizes):
        self.message = message
        self.wparam = wparam
        self.tag = tag
        self.data = data
        self.datagram_sizes = datagram_sizes
        self.arrived = time.monotonic()


def read_frame(sock):
    """The frame of one connection, or None when it must be dropped without an answer."""
    first = recv_datagram(sock)
    if len(first) < HEADER.size:
        return None
    message, wparam, tag, size = HEADER.unpack_from(first)
    if size > MAX_BLOCK:
        return None
    data = bytearray(first[HEADER.size:])
    sizes = [len(first)]
    while len(data) < size:
        more = recv_datagram(sock)
        if not more:  # the sender closed before the whole block arrived
            return None
        data += more
        sizes.append(len(more))
    if len(data) != size:
        return None
    return Frame(message, wparam, tag, bytes(data), sizes)


class Endpoint:
    """A window on the link: a listening socket served by a thread of its own.

    `handler(frame)` runs for each message in the order of arrival, one at a time, and
    returns the 32-bit answer, or None to leave the message unanswered."""

    def __init__(self, folder, handler, avoid=()):
        self.folder = folder
        self.handler = handler
        self.errors = []
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        while True:
            handle = random.randint(FIRST_HANDLE, LAST_HANDLE)
            if handle in avoid:
                continue
            try:
                self._listener.bind(os.path.join(folder, str(handle)))
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
        self.handle = handle
        self.path = os.path.join(folder, str(handle))
        self._listener.listen(16)
        self._listener.settimeout(0.2)  # so that close() is noticed
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                try:
                    self._serve_one(conn)
                except Exception as e:  # recorded and reported; the window keeps serving
                    self.errors.append("%s: %s" % (type(e).__name__, e))

    def _serve_one(self, conn):
        if peer_uid(conn) != os.geteuid():
            return
        conn.settimeout(FRAME_READ_TIMEOUT)
        try:
            received = read_frame(conn)
        except socket.timeout:
            self.errors.append("a sender left its frame unfinished")
            return
        if received is None:
            self.errors.append("a frame that breaks the rules was dropped")
            return
        answer = self.handler(received)
        if answer is not None:
            conn.send(ANSWER.pack(answer & 0xFFFFFFFF))

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self._listener.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


# --- The monitor ----------------------------------------------------------------------------


class Monitor:
    """The monitor's window: numbers names and keeps every other block, in order."""

    FIRST_NUMBER = 0xC000

    def __init__(self, folder):
        self._cond = threading.Condition()
        self.numbers = {}  # name -> number; one number per name, as a name table would
        self.registrations = []  # (name, wParam) in order of arrival
        self.blocks = []  # every Frame with a non-zero tag, in order of arrival
        self.endpoint = Endpoint(folder, self._handle)
        self.handle = self.endpoint.handle

    def _handle(self, received):
        with self._cond:
            if received.message != WM_COPYDATA:
                return 0
            if received.tag == 0:
                name = received.data.decode("ascii", "replace")
                number = self.numbers.setdefault(name, self.FIRST_NUMBER + len(self.numbers))
                self.registrations.append((name, received.wparam))
                self._cond.notify_all()
                return number
            self.blocks.append(received)
            self._cond.notify_all()
            return 0

    def wait_for(self, predicate, timeout=WAIT_TIMEOUT):
        """Waits until `predicate` holds; polls too, for conditions outside the monitor."""
        deadline = time.monotonic() + limited(timeout)
        with self._cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, 0.2))
            return True

    def blocks_under(self, name):
        with self._cond:
            number = self.numbers.get(name)
            return [b for b in self.blocks if number is not None and b.tag == number]

    def close(self):
        self.endpoint.close()


# --- Checks and processes -------------------------------------------------------------------


class Checks:
    def __init__(self):
        self.failed = []
        self.passed = 0
        self.section = ""

    def check(self, ok, what, detail=""):
        label = "%s: %s" % (self.section, what)
        if ok:
            self.passed += 1
            print("PASS  " + label, flush=True)
        else:
            self.failed.append(label + (" (%s)" % detail if detail else ""))
            print("FAIL  " + self.failed[-1], flush=True)
        return ok


class Child:
    """A child process whose output is kept in files, for the report of a failed check."""

    def __init__(self, argv, env, workdir):
        out_fd, self.out_path = tempfile.mkstemp(dir=workdir, suffix=".out")
        err_fd, self.err_path = tempfile.mkstemp(dir=workdir, suffix=".err")
        with open(out_fd, "wb") as out, open(err_fd, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err)

    def ended(self):
        return self.proc.poll() is not None

    def wait(self, timeout=WAIT_TIMEOUT):
        try:
            return self.proc.wait(limited(timeout))
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def output(self):
        parts = []
        for path in (self.out_path, self.err_path):
            with open(path, "rb") as f:
                parts.append(f.read().decode("utf-8", "replace").strip())
        return "stdout: %r stderr: %r" % tuple(parts)


def child_env(folder):
    env = dict(os.environ)
    env["VELMORA_LINK_DIR"] = folder
    return env


def satellite_paths(folder, monitor_handle):
    return sorted(p for p in os.listdir(folder) if p != str(monitor_handle))


def check_registrations(checks, monitor, table):
    """Order, names and windows of a satellite's registrations; returns name -> window."""
    got = list(monitor.registrations)
    checks.check([n for n, _ in got] == [n for n, _ in table],
                 "names registered in table order", "got %s" % [n for n, _ in got])
    windows = {}
    for (name, wparam), (_, receiver) in zip(got, table):
        if receiver is None:
            checks.check(wparam == 0, "outgoing %s registered with window 0" % name,
                         "wParam 0x%X" % wparam)
        else:
            checks.check(FIRST_HANDLE <= wparam <= LAST_HANDLE,
                         "incoming %s registered with a window handle" % name,
                         "wParam 0x%X" % wparam)
        windows[name] = wparam
    return windows


def exit_handshake(checks, monitor, folder, satellite, exit_window, ready_window,
                   ready_wparam):
    request = monitor.numbers["ExitRequest"]
    sent = send_block(folder, exit_window, request)
    checks.check(sent.failure is None, "ExitRequest answered", repr(sent))
    ready = monitor.wait_for(lambda: monitor.blocks_under("ExitReady"))
    checks.check(bool(ready), "satellite's ExitReady received")
    if ready:
        block = monitor.blocks_under("ExitReady")[0]
        checks.check(block.data == b"" and block.wparam == ready_wparam,
                     "ExitReady has no data and wParam 0x%X" % ready_wparam,
                     "size %d, wParam 0x%X" % (len(block.data), block.wparam))
    sent = send_block(folder, ready_window, monitor.numbers["ExitReady"])
    checks.check(sent.failure is None, "monitor's ExitReady answered", repr(sent))
    code = satellite.wait()
    checks.check(code == 0, "satellite ended with exit code 0",
                 "code %s; %s" % (code, satellite.output()))
    return code is not None


# --- Scenarios ------------------------------------------------------------------------------


def calendar_seconds(t):
    return (((((t.tm_year % 100) * 12 + t.tm_mon - 1) * 31 + t.tm_mday - 1) * 24
             + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec


def run_driver(checks, args, folder):
    checks.section = "driver"
    monitor = Monitor(folder)
    satellite = Child([args.satellite, "VelmoraMonitor", str(monitor.handle)],
                      child_env(folder), args.workdir)
    try:
        monitor.wait_for(lambda: len(monitor.registrations) >= 15 or satellite.ended())
        if not checks.check(len(monitor.registrations) == 15, "15 registrations arrive",
                            "%d; %s" % (len(monitor.registrations), satellite.output())):
            return
        windows = check_registrations(checks, monitor, DRIVER_NAMES)
        command_window = windows["CommandToDialvane"]
        main_window = windows["ExitRequest"]
        checks.check(windows["CommandToDialvaneEx"] == command_window,
                     "both command names share the command window")
        checks.check(windows["ShowRequest"] == main_window == windows["ExitReady"],
                     "ShowRequest, ExitRequest and ExitReady share the main window")
        checks.check(command_window != main_window, "command and main windows differ")
        checks.check(satellite_paths(folder, monitor.handle)
                     == sorted({str(command_window), str(main_window)}),
                     "the satellite's endpoints are <folder>/<handle>",
                     str(os.listdir(folder)))
        number = monitor.numbers
        command = number["CommandToDialvane"]
        text = b"Init Modem\0"
        accepted = 0

        ticks_before = len(monitor.blocks_under("TimeTick"))
        started = time.monotonic()
        sent = send_block(folder, command_window, command, text)
        finished = time.monotonic()
        if checks.check(sent.answer == 10, "command \"Init Modem\" answered 10", repr(sent)):
            accepted += 1
        ticks = monitor.blocks_under("TimeTick")[ticks_before:]
        if checks.check(len(ticks) == 1, "one TimeTick arrived while the command ran",
                        "%d TimeTick blocks" % len(ticks)):
            tick = ticks[0]
            checks.check(started <= tick.arrived <= finished,
                         "the TimeTick arrived while the command's send was blocked")
            checks.check(len(tick.data) == 4 and tick.wparam == 0,
                         "TimeTick carries 4 bytes and wParam 0",
                         "size %d, wParam 0x%X" % (len(tick.data), tick.wparam))
            if len(tick.data) == 4:
                count = ANSWER.unpack(tick.data)[0]
                now = calendar_seconds(time.localtime())
                checks.check(abs(now - count) < 24 * 3600,
                             "TimeTick holds the local time as calendar seconds",
                             "%d, now %d" % (count, now))

        sent = send_block(folder, command_window, command, b"Init\tModem\0")
        checks.check(sent.answer == 0, "command with a tab byte answered 0", repr(sent))

        for tag, what in ((0, "tag 0"), (number["TimeTick"], "the number of TimeTick"),
                          (number["CommandToDialvaneEx"], "the number of CommandToDialvaneEx")):
            sent = send_block(folder, command_window, tag, text)
            if checks.check(sent.answer == 10, "command under %s answered 10" % what,
                            repr(sent)):
                accepted += 1

        pieces = [header(command, len(text)), text[:4], text[4:]]
        sent = send_datagrams(folder, command_window, pieces, pause=0.05)
        if checks.check(sent.answer == 10, "frame split over three datagrams answered 10",
                        repr(sent)):
            accepted += 1

        sent = send_datagrams(folder, command_window, [header(command, len(text)) + text + b"XYZ"])
        checks.check(sent.failure == "closed without an answer",
                     "frame longer than its header: closed without an answer", repr(sent))
        sent = send_datagrams(folder, command_window,
                              [header(command, len(text)), text[:4], text[4:] + b"XYZ"])
        checks.check(sent.failure == "closed without an answer",
                     "split frame whose last piece overshoots: closed without an answer",
                     repr(sent))
        sent = send_datagrams(folder, command_window, [header(command, len(text))[:12]])
        checks.check(sent.failure == "closed without an answer",
                     "first datagram shorter than 16 bytes: closed without an answer",
                     repr(sent))
        sent = send_datagrams(folder, command_window, [header(command, MAX_BLOCK + 1)])
        checks.check(sent.failure == "closed without an answer",
                     "size above 64 MiB: closed without an answer", repr(sent))
        sent = send_block(folder, command_window, command, text)
        if checks.check(sent.answer == 10, "command window still serves after dropped frames",
                        repr(sent)):
            accepted += 1
        ticks = monitor.blocks_under("TimeTick")
        checks.check(len(ticks) - ticks_before == accepted,
                     "one TimeTick per accepted command, none for rejected or dropped ones",
                     "%d TimeTick blocks for %d accepted" % (len(ticks) - ticks_before, accepted))

        if exit_handshake(checks, monitor, folder, satellite, main_window, main_window, 0):
            checks.check(satellite_paths(folder, monitor.handle) == [],
                         "the satellite removed its endpoints", str(os.listdir(folder)))
    finally:
        satellite.stop()
        monitor.close()
        for error in monitor.endpoint.errors:
            checks.check(False, "monitor endpoint served cleanly", error)


def run_agent(checks, args, folder):
    checks.section = "agent"
    monitor = Monitor(folder)
    satellite = Child([args.satellite, str(monitor.handle)], child_env(folder), args.workdir)
    try:
        monitor.wait_for(lambda: len(monitor.registrations) >= 42 or satellite.ended())
        if not checks.check(len(monitor.registrations) == 42, "42 registrations arrive",
                            "%d; %s" % (len(monitor.registrations), satellite.output())):
            return
        windows = check_registrations(checks, monitor, AGENT_NAMES)
        incoming = {windows[n] for n, receiver in AGENT_NAMES if receiver}
        checks.check(len(incoming) == 1, "every incoming name has the same window",
                     str(sorted(incoming)))
        main_window = windows["StationInfo"]
        checks.check(satellite_paths(folder, monitor.handle) == [str(main_window)],
                     "the satellite's endpoint is <folder>/<handle>", str(os.listdir(folder)))
        number = monitor.numbers

        if checks.check(monitor.wait_for(lambda: monitor.blocks_under("OPCTarnwickStarted")),
                        "OPCTarnwickStarted received"):
            started = monitor.blocks_under("OPCTarnwickStarted")[0]
            checks.check(started.data == b"", "OPCTarnwickStarted has size 0",
                         "size %d" % len(started.data))
            checks.check(started.wparam == main_window,
                         "OPCTarnwickStarted carries the agent's window as wParam",
                         "0x%X, window 0x%X" % (started.wparam, main_window))

        station = bytes(range(256)) + b"\0\xff station"
        sent = send_block(folder, main_window, number["StationInfo"], station, monitor.handle)
        checks.check(sent.failure is None, "StationInfo answered", repr(sent))
        echoed = monitor.wait_for(lambda: monitor.blocks_under("AddStation"))
        if checks.check(bool(echoed), "StationInfo comes back as AddStation"):
            block = monitor.blocks_under("AddStation")[0]
            checks.check(block.data == station, "AddStation carries the same bytes",
                         "%d bytes" % len(block.data))
            checks.check(block.wparam == main_window, "AddStation carries the agent's window",
                         "0x%X" % block.wparam)

        # More than one of the programs' datagrams: it must come back in several.
        large = bytes(i * 7 % 251 for i in range(100000))
        sent = send_block(folder, main_window, number["StationInfo"], large, monitor.handle)
        checks.check(sent.failure is None, "StationInfo of %d bytes in one datagram answered"
                      % len(large), repr(sent))
        if checks.check(monitor.wait_for(lambda: len(monitor.blocks_under("AddStation")) >= 2),
                        "the large StationInfo comes back as AddStation"):
            block = monitor.blocks_under("AddStation")[1]
            checks.check(block.data == large, "the large AddStation carries the same bytes",
                         "%d bytes" % len(block.data))
            checks.check(max(block.datagram_sizes) <= 65536,
                         "the large AddStation came in datagrams of at most 65536 bytes",
                         str(block.datagram_sizes))

        unknown = max(number.values()) + 0x100
        sent = send_block(folder, main_window, unknown, b"unknown tag", monitor.handle)
        checks.check(sent.failure is None, "block with an unknown tag is answered", repr(sent))
        second = b"second station"
        sent = send_block(folder, main_window, number["StationInfo"], second, monitor.handle)
        checks.check(sent.failure is None, "second StationInfo answered", repr(sent))
        monitor.wait_for(lambda: len(monitor.blocks_under("AddStation")) >= 3)

        if exit_handshake(checks, monitor, folder, satellite, main_window, main_window,
                          main_window):
            echoed = [b.data for b in monitor.blocks_under("AddStation")]
            checks.check(echoed == [station, large, second],
                         "the block with an unknown tag was ignored (no AddStation for it)",
                         "sizes of the AddStation blocks: %s" % [len(e) for e in echoed])
            checks.check(satellite_paths(folder, monitor.handle) == [],
                         "the satellite removed its endpoint", str(os.listdir(folder)))
    finally:
        satellite.stop()
        monitor.close()
        for error in monitor.endpoint.errors:
            checks.check(False, "monitor endpoint served cleanly", error)


def run_python_satellite(checks, args, folder):
    checks.section = "python satellite"
    steps = ["registered PyOut 5000", "sendhex PyIn 0a0b", "expect PyOut 5000"]
    argv = [args.monitor_sim]
    for step in steps:
        argv += ["-e", step]
    sim = subprocess.Popen(argv, env=child_env(folder), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = queue.Queue()
    errors = []

    def read_stdout():
        for line in sim.stdout:
            lines.put(line.decode("utf-8", "replace"))
        lines.put(None)

    def read_stderr():
        errors.append(sim.stderr.read().decode("utf-8", "replace"))

    readers = [threading.Thread(target=f, daemon=True) for f in (read_stdout, read_stderr)]
    for reader in readers:
        reader.start()
    received = queue.Queue()

    def take(block):
        received.put(block)
        return 0

    window = None
    try:
        try:
            first = json.loads(lines.get(timeout=limited(WAIT_TIMEOUT)) or "null")
        except (queue.Empty, ValueError):
            first = None
        if not checks.check(isinstance(first, dict) and first.get("event") == "monitor"
                            and isinstance(first.get("handle"), int),
                            "monitor-sim announces its handle", repr(first)):
            return
        monitor_handle = first["handle"]
        window = Endpoint(folder, take, avoid={monitor_handle})
        numbers = {}
        # PyIn first: monitor-sim sends to PyIn as soon as PyOut is registered.
        for name, wparam in (("PyIn", window.handle), ("PyOut", 0)):
            sent = send_block(folder, monitor_handle, 0, name.encode("ascii"), wparam)
            if checks.check(sent.failure is None, "registration of %s answered" % name,
                            repr(sent)):
                numbers[name] = sent.answer
        if len(numbers) != 2:
            return
        checks.check(numbers["PyIn"] != numbers["PyOut"], "the two names got distinct numbers")
        try:
            block = received.get(timeout=limited(WAIT_TIMEOUT))
        except queue.Empty:
            block = None
        if checks.check(block is not None, "a block arrives at the PyIn window"):
            checks.check(block.tag == numbers["PyIn"] and block.data == b"\x0a\x0b",
                         "the block is 0a0b under PyIn's number",
                         "tag 0x%X data %s" % (block.tag, block.data.hex()))
        payload = b"\x01\x02\xfe\xff\x00"
        sent = send_block(folder, monitor_handle, numbers["PyOut"], payload)
        checks.check(sent.failure is None, "block under PyOut answered", repr(sent))
        try:
            code = sim.wait(limited(WAIT_TIMEOUT))
        except subprocess.TimeoutExpired:
            code = None
        for reader in readers:
            reader.join(5)
        checks.check(code == 0, "monitor-sim ends with 0", "code %s, stderr %r" % (code, errors))
        events = []
        while True:
            line = lines.get_nowait() if not lines.empty() else None
            if line is None:
                break
            try:
                events.append(json.loads(line))
            except ValueError:
                checks.check(False, "monitor-sim prints JSON lines", repr(line))
        registered = [e.get("name") for e in events if e.get("event") == "register"]
        for name in ("PyIn", "PyOut"):
            checks.check(name in registered, "monitor-sim reports the registration of " + name,
                         repr(events))
        blocks = [e for e in events if e.get("event") == "block" and e.get("name") == "PyOut"]
        checks.check(any(e.get("hex") == payload.hex() for e in blocks),
                     "monitor-sim reports the PyOut block with hex %s" % payload.hex(),
                     repr(blocks))
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait(10)
        for reader in readers:
            reader.join(5)
        sim.stdout.close()
        sim.stderr.close()
        if window is not None:
            window.close()
            for error in window.errors:
                checks.check(False, "satellite endpoint served cleanly", error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--satellite", required=True, help="path of echo-satellite")
    parser.add_argument("--monitor-sim", required=True, help="path of monitor-sim")
    args = parser.parse_args()
    checks = Checks()
    args.workdir = tempfile.mkdtemp(prefix="python-monitor-")
    try:
        for scenario in (run_driver, run_agent, run_python_satellite):
            folder = tempfile.mkdtemp(dir=args.workdir)  # mode 0700, as the link requires
            try:
                scenario(checks, args, folder)
            except Exception as e:  # a broken scenario fails, the others still run
                checks.check(False, "scenario ran to its end", "%s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(args.workdir, ignore_errors=True)
    print("%d checks passed, %d failed" % (checks.passed, len(checks.failed)))
    for failure in checks.failed:
        print("FAILED: " + failure)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
