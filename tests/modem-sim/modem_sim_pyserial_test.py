#!/usr/bin/python3
"""modem-sim against a serial client no one here wrote: Debian's pySerial.

pySerial opens the real modem-sim over rfc2217://, sets the line, reads the modem lines
and exchanges data: a rate mismatch and its cure, the driver's tuning commands, a data
call with DCD and DSR, a DTR hang-up, and an SMS sent at the prompt and listed back.
Also over a pty with pySerial's plain serial port.

    /usr/bin/python3 modem_sim_pyserial_test.py --modem-sim PATH
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import serial

FAILURES = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what + (f"  ({detail})" if detail and not condition else ""))
    if not condition:
        FAILURES.append(what)


def read_until(port, token, timeout=5.0):
    """Everything read until `token` arrived (or the time ran out)."""
    got = b""
    end = time.monotonic() + timeout
    while token not in got and time.monotonic() < end:
        got += port.read(port.in_waiting or 1)
    return got


def wait_for(predicate, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


SCENARIO = {
    "modem": {"ipr": 9600, "restart_ms": 200},
    "numbers": {
        "+79161234567": {"result": "CONNECT 9600", "delay_ms": 100,
                          "station": {"answer": "STATION 17 OK\r\n", "gap_ms": 100}},
        "+79160000005": {"result": "CONNECT 9600", "delay_ms": 100,
                          "station": {"trigger": "connect", "answer": "HI", "then": "keep"}},
    },
    "sms": {"inbox": [{"index": 1, "sender": "+79161234567", "time": "26/12/13,10:00:00+12",
                       "text": "HELLO"}]},
}


def start(modem_sim, folder, *args):
    path = os.path.join(folder, "scenario.json")
    with open(path, "w") as f:
        json.dump(SCENARIO, f)
    proc = subprocess.Popen([modem_sim, "--scenario", path, *args], stdout=subprocess.PIPE,
                            env=dict(os.environ, DIALVANE_TIME_SCALE="0.1"))
    first = proc.stdout.readline().decode().strip()
    return proc, first


def over_rfc2217(modem_sim, folder):
    proc, first = start(modem_sim, folder, "--port", "0")
    try:
        check("first line names the address", first.startswith("listening on 127.0.0.1:"), first)
        url = "rfc2217://" + first.split()[-1]
        port = serial.serial_for_url(url, baudrate=115200, timeout=0.05)

        port.write(b"AT\r")
        noise = read_until(port, b"OK", 1.0)
        check("a rate mismatch gives noise, not OK",
              noise and b"OK" not in noise and all(b >= 0x80 for b in noise), noise)

        port.baudrate = 9600
        port.write(b"AT\r")
        check("matching the modem's 9600 gives OK", read_until(port, b"OK\r\n").endswith(b"\r\nOK\r\n"))
        port.write(b"\x03AT+IPR=115200;+ICF=3,4\r")
        check("the switch is answered at the old rate", read_until(port, b"OK\r\n").endswith(b"OK\r\n"))
        port.baudrate = 115200
        port.write(b"\x1b\x03ATH;E0;Q1;V1;+CMEE=1\r")
        time.sleep(0.1)
        port.reset_input_buffer()
        for command, reply in [(b"AT+IPR=115200;+IPR?\r", b"\r\n+IPR: 115200\r\n"),
                               (b"AT+ICF=3,4;+ICF?\r", b"\r\n+ICF: 3,4\r\n"),
                               (b"AT+IFC=2,2;+IFC?\r", b"\r\n+IFC: 2,2\r\n")]:
            port.write(command)
            check("tuning reply " + reply.decode().strip(), read_until(port, reply) == reply)

        check("DSR and DCD off, CTS on in command state",
              wait_for(lambda: port.cts) and not port.dsr and not port.cd)
        port.write(b"ATQ0\r")
        read_until(port, b"OK\r\n")
        port.write(b"ATD+79161234567\r")
        check("CONNECT", read_until(port, b"CONNECT 9600\r\n").endswith(b"\r\nCONNECT 9600\r\n"))
        check("DCD and DSR on during the call", wait_for(lambda: port.cd and port.dsr))
        port.write(b"READ \xff\x00\r")
        answer = read_until(port, b"NO CARRIER\r\n")
        check("the station answers and hangs up", answer == b"STATION 17 OK\r\n\r\nNO CARRIER\r\n", answer)
        check("DCD and DSR drop with the hang-up", wait_for(lambda: not port.cd and not port.dsr))

        port.write(b"ATD+79160000005\r")
        read_until(port, b"HI")
        check("a station keeping the line keeps DCD", wait_for(lambda: port.cd))
        port.dtr = False
        check("a DTR drop ends the call and drops DCD", wait_for(lambda: not port.cd))
        port.dtr = True

        port.write(b'AT+CMGF=1;+CSCS="GSM";+CMGS="+79161234567"\r')
        check("the SMS prompt", read_until(port, b"> ") == b"\r\n> ")
        port.write(b"TEST 1\x1a")
        accepted = read_until(port, b"OK\r\n")
        check("the SMS acceptance", accepted.startswith(b"\r\n+CMGS: ") and accepted.endswith(b"\r\n\r\nOK\r\n"),
              accepted)
        port.write(b'AT+CMGF=1;+CSDH=1;+CSCS="HEX";+CMGL="REC UNREAD"\r')
        listing = read_until(port, b"OK\r\n")
        check("the inbox listing",
              b'\r\n+CMGL: 1,"REC UNREAD","+79161234567",,"26/12/13,10:00:00+12",145,5\r\n48454C4C4F\r\n'
              in listing, listing)
        port.close()
    finally:
        proc.terminate()
        out, _ = proc.communicate(timeout=10)
    events = [json.loads(line) for line in out.decode().splitlines() if line.startswith("{")]
    stations = [e for e in events if e["event"] == "station"]
    check("the station saw the bytes as sent, 0xFF and 0x00 included",
          stations and stations[0]["received_hex"] == "5245414420ff000d", stations)
    sms = [e for e in events if e["event"] == "sms"]
    check("the SMS event", sms and sms[0]["to"] == "+79161234567" and sms[0]["text"] == "TEST 1", sms)
    check("ends cleanly on SIGTERM", proc.returncode == 0, proc.returncode)


def over_pty(modem_sim, folder):
    link = os.path.join(folder, "modem")
    proc, first = start(modem_sim, folder, "--pty", link)
    try:
        check("pty first line", first == "listening on " + link, first)
        port = serial.Serial(link, 9600, timeout=0.05)
        port.write(b"AT\r")
        check("data over the pty", read_until(port, b"OK\r\n").endswith(b"AT\r\r\nOK\r\n"))
        port.close()
    finally:
        proc.terminate()
        proc.communicate(timeout=10)
    check("the pty link is removed at the end", not os.path.lexists(link))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--modem-sim", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        over_rfc2217(args.modem_sim, folder)
        over_pty(args.modem_sim, folder)
    print(f"{len(FAILURES)} failed" if FAILURES else "all passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
