#!/usr/bin/env python3
"""modem-sim's serial line against pySerial, a client nobody here wrote.

It runs line-probe twice: as an RFC 2217 server, opened as rfc2217://127.0.0.1:PORT,
and as a pty, opened through its link as a plain serial device. It changes the port's
settings and lines, checks the JSON events line-probe prints for each, sends data both
ways (0xFF bytes included), and follows DSR, CD and CTS as line-probe's stand-in modem
moves them. Every check is reported; the exit code is 0 only when all passed. Every
wait has a time limit, so a hang shows up as a failed check.

    python3 pyserial_line_test.py --probe PATH
"""

import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import serial
except ImportError:
    print("FAIL pySerial is missing: install it with  apt-get install python3-serial "
          "(it serves Debian's /usr/bin/python3)")
    sys.exit(1)

WAIT = 10.0  # seconds; far above what a healthy run needs

# Bytes line-probe's modem acts on; data meant only to be echoed leaves them out.
SIGNAL_BYTES = b"!?."

failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(name)
    return ok


class Probe:
    """line-probe as a child process, its standard output read line by line."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.first_line = self.lines.get(timeout=WAIT)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_event(self):
        try:
            line = self.lines.get(timeout=WAIT)
        except queue.Empty:
            return "(no event within %.0f s)" % WAIT
        if line is None:
            return "(end of output)"
        try:
            return json.loads(line)
        except ValueError:
            return "(not JSON: %r)" % line

    def expect(self, name, *expected):
        got = [self.next_event() for _ in expected]
        return check(name, got == list(expected), "got %r, expected %r" % (got, list(expected)))

    def stop(self):
        """Ends the probe; returns its exit code and the events it had not been asked for."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        rest = []
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                break
            rest.append(line)
        errors = self.proc.stderr.read()
        if errors:
            print("     line-probe said: " + errors.strip())
        return code, rest


def fmt(baud, data_bits=8, parity="none", stop_bits="1"):
    return {"event": "format", "baud": baud, "data_bits": data_bits, "parity": parity,
            "stop_bits": stop_bits}


def control(dtr=True, rts=True, hardware_flow=False):
    return {"event": "control", "dtr": dtr, "rts": rts, "hardware_flow": hardware_flow}


def attached(value):
    return {"event": "attached", "attached": value}


FRESH = (attached(True), fmt(115200), control())


def echo(port, name, data):
    port.write(data)
    got = port.read(len(data))
    return check(name, got == data, "sent %s, got back %s" % (data.hex(" "), got.hex(" ")))


def every_byte_value():
    return bytes(b for b in range(256) if b not in SIGNAL_BYTES) + b"\xff\xff AT\r\n"


def lines_follow(port, name, send, cts, dsr, cd):
    """Sends a byte the modem acts on; its echo comes after the change it makes."""
    port.write(send)
    got = port.read(1)
    state = (port.cts, port.dsr, port.cd, port.ri)
    check(name, got == send and state == (cts, dsr, cd, False),
          "echo %r, (cts, dsr, cd, ri) = %r" % (got, state))


def rfc2217_session(probe_path):
    probe = Probe([probe_path, "--port", "0"])
    prefix = "listening on 127.0.0.1:"
    if not check("rfc2217: first line names the port", probe.first_line.startswith(prefix),
                 repr(probe.first_line)):
        probe.stop()
        return
    url = "rfc2217://127.0.0.1:" + probe.first_line[len(prefix):]

    port = serial.serial_for_url(url, baudrate=9600, timeout=WAIT)
    probe.expect("rfc2217: open attaches, reports the fresh line, then pySerial's rate",
                 *FRESH, fmt(9600))

    port.bytesize = serial.SEVENBITS
    probe.expect("rfc2217: data bits", fmt(9600, 7))
    port.parity = serial.PARITY_EVEN
    probe.expect("rfc2217: parity", fmt(9600, 7, "even"))
    port.stopbits = serial.STOPBITS_TWO
    probe.expect("rfc2217: two stop bits", fmt(9600, 7, "even", "2"))
    port.stopbits = serial.STOPBITS_ONE_POINT_FIVE
    probe.expect("rfc2217: one and a half stop bits", fmt(9600, 7, "even", "1.5"))
    port.baudrate = 115200
    probe.expect("rfc2217: baud rate", fmt(115200, 7, "even", "1.5"))
    port.parity = serial.PARITY_MARK
    probe.expect("rfc2217: mark parity", fmt(115200, 7, "mark", "1.5"))
    port.bytesize, port.parity, port.stopbits = serial.EIGHTBITS, serial.PARITY_NONE, 1
    probe.expect("rfc2217: back to 8N1", fmt(115200, 8, "mark", "1.5"),
                 fmt(115200, 8, "none", "1.5"), fmt(115200))

    port.dtr = False
    probe.expect("rfc2217: DTR off", control(dtr=False))
    port.rts = False
    probe.expect("rfc2217: RTS off", control(dtr=False, rts=False))
    port.dtr = True
    probe.expect("rfc2217: DTR on", control(rts=False))
    port.rtscts = True
    probe.expect("rfc2217: hardware flow control, the format unchanged",
                 control(rts=False, hardware_flow=True))
    port.rtscts = False
    probe.expect("rfc2217: no flow control", control(rts=False))

    echo(port, "rfc2217: every byte value echoed, 0xFF included", every_byte_value() * 4)

    state = (port.cts, port.dsr, port.cd, port.ri)
    check("rfc2217: modem lines at the start", state == (True, False, False, False),
          "(cts, dsr, cd, ri) = %r" % (state,))
    lines_follow(port, "rfc2217: '!' raises DSR and CD", b"!", cts=True, dsr=True, cd=True)
    lines_follow(port, "rfc2217: '!' drops them again", b"!", cts=True, dsr=False, cd=False)
    lines_follow(port, "rfc2217: '?' holds CTS off", b"?", cts=False, dsr=False, cd=False)
    lines_follow(port, "rfc2217: '.' sets CTS on", b".", cts=True, dsr=False, cd=False)

    try:
        port.send_break(0.01)
        port.reset_input_buffer()
        port.reset_output_buffer()
        check("rfc2217: break and purges acknowledged", True)
    except serial.SerialException as e:
        check("rfc2217: break and purges acknowledged", False, str(e))

    port.close()
    probe.expect("rfc2217: close detaches", attached(False))

    port = serial.serial_for_url(url, timeout=WAIT)
    probe.expect("rfc2217: the next computer finds a fresh line", *FRESH, fmt(9600))
    echo(port, "rfc2217: data after reopening", b"ATZ\r")
    port.close()
    probe.expect("rfc2217: second close detaches", attached(False))

    code, rest = probe.stop()
    check("rfc2217: probe ends cleanly, no events unaccounted for", code == 0 and not rest,
          "exit %r, more events %r" % (code, rest))


def pty_session(probe_path):
    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "modem")
        probe = Probe([probe_path, "--pty", link])
        if not check("pty: first line names the link", probe.first_line == "pty " + link,
                     repr(probe.first_line)):
            probe.stop()
            return
        probe.expect("pty: attached at start, line as it is", *FRESH)
        check("pty: link points at a terminal", os.path.islink(link)
              and os.readlink(link).startswith("/dev/pts/"), repr(os.path.realpath(link)))

        for round_ in range(2):
            port = serial.Serial(link, 115200, timeout=WAIT)
            echo(port, "pty: every byte value echoed, round %d" % (round_ + 1),
                 every_byte_value() * 4)
            port.close()

        code, rest = probe.stop()
        check("pty: probe ends cleanly, no events unaccounted for", code == 0 and not rest,
              "exit %r, more events %r" % (code, rest))
        check("pty: link removed at the end", not os.path.lexists(link))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True, help="path of line-probe")
    args = parser.parse_args()
    started = time.monotonic()
    for session in (rfc2217_session, pty_session):
        try:
            session(args.probe)
        except Exception as e:  # report and go on with the next session
            check(session.__name__ + " ran to its end", False, "%s: %s" % (type(e).__name__, e))
    print("%d failed, %.1f s" % (len(failures), time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
