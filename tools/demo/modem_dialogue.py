#!/usr/bin/python3
"""Talks to a running modem-sim over RFC 2217 with pySerial and prints the dialogue:
what a driver sends, what the modem answers, and the modem lines.

    /usr/bin/python3 modem_dialogue.py rfc2217://127.0.0.1:PORT
"""
import sys
import time

import serial


def read_until(port, token, timeout=8.0):
    got = b""
    end = time.monotonic() + timeout
    while token not in got and time.monotonic() < end:
        got += port.read(port.in_waiting or 1)
    return got


def say(port, data, until, note="", timeout=8.0):
    port.write(data)
    answer = read_until(port, until, timeout)
    print(f"  >> {data!r:58} << {answer!r}" + (f"   {note}" if note else ""))
    return answer


def lines(port):
    return f"DSR={int(port.dsr)} DCD={int(port.cd)} CTS={int(port.cts)}"


def main():
    port = serial.serial_for_url(sys.argv[1], baudrate=9600, timeout=0.05)
    print("  the computer's port at 9600 8N1; the modem is at 115200:")
    port.write(b"AT\r")
    print(f"  >> {b'AT' + bytes([13])!r:58} << {read_until(port, b'OK', 1.0)!r}   noise: the rates differ")
    port.baudrate = 115200
    print("  the computer's port at 115200 8N1:")
    say(port, b"AT\r", b"OK\r\n")
    say(port, b"\x1b\x03ATH;E0;Q1;V1;+CMEE=1\r", b"OK", "quiet: no result codes", timeout=0.3)
    say(port, b"AT+IPR=115200;+IPR?\r", b"115200\r\n")
    say(port, b"AT+CGMI;Q0\r", b"OK\r\n")
    print(f"  modem lines in command state: {lines(port)}")
    say(port, b"ATD+79160000001\r", b"BUSY\r\n")
    say(port, b"ATD+79161234567\r", b"CONNECT 9600\r\n")
    print(f"  modem lines during the call:  {lines(port)}")
    say(port, b"READ\r", b"NO CARRIER\r\n", "the station answers and hangs up")
    time.sleep(0.2)
    print(f"  modem lines after it:         {lines(port)}")
    say(port, b'AT+CMGF=1;+CSCS="GSM";+CMGS="+79161234567"\r', b"> ", "the SMS prompt")
    say(port, b"PUMP 3 START\x1a", b"OK\r\n")
    say(port, b'AT+CSDH=1;+CSCS="HEX";+CMGL="REC UNREAD";+CMGD=0,3;+CPMS?\r', b"OK\r\n",
        "the inbox in hex, then deleted")
    port.close()


if __name__ == "__main__":
    main()
