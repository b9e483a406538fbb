#!/usr/bin/env python3
"""The agent's message codec against Python's zlib, a decoder and encoder nobody here wrote.

Both directions, through encode-probe:
- the texts the probe encodes are parsed here from the token rule alone, their zlib
  streams inflated with Python's zlib and compared byte for byte with the messages; where
  both sides run the same zlib release, Python's level-9 stream must be the probe's;
- streams Python makes with other levels, window sizes and strategies are decoded by the
  probe and must give back their data; broken streams must be refused.
Every check is reported; the exit code is 0 only when all passed.

    python3 codec_python_zlib_test.py --probe PATH
"""

import argparse
import re
import subprocess
import sys
import zlib

failures = []
TOKEN = re.compile(r"[0-9A-F]\$|[1-9A-F][0-9A-F]\$")
HEADER = 8
MAX_PAYLOAD = 30088


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(name)
    return ok


def u32(data, offset):
    return int.from_bytes(data[offset:offset + 4], "little")


def tokens(data):
    return "".join("%X$" % b for b in data)


def parse_tokens(text):
    """The bytes of a token text, or None when a token breaks the rule."""
    pos = 0
    out = bytearray()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            return None
        out.append(int(m.group(0)[:-1], 16))
        pos = m.end()
    return bytes(out)


def check_encoded(probe):
    run = subprocess.run([probe], capture_output=True, text=True, timeout=60)
    check("encode-probe runs", run.returncode == 0, run.stderr)
    lines = run.stdout.splitlines()
    probe_zlib = lines[0].split()[1] if lines and lines[0].startswith("zlib ") else "?"
    same_zlib = probe_zlib == zlib.ZLIB_RUNTIME_VERSION
    print("probe's zlib %s, Python's zlib %s" % (probe_zlib, zlib.ZLIB_RUNTIME_VERSION))
    check("encode-probe printed messages", len(lines) > 1, run.stdout[:200])
    for line in lines[1:]:
        message_hex, text = line.split(" ", 1)
        message = bytes.fromhex(message_hex)
        kind = u32(message, 0)
        name = "kind %d (%d bytes)" % (kind, len(message))
        if not check(name + ": prefix", text.startswith("VOSKAR="), text[:20]):
            continue
        sent = parse_tokens(text[len("VOSKAR="):])
        if not check(name + ": tokens", sent is not None and len(sent) > HEADER, text[:80]):
            continue
        stream = sent[HEADER:]
        check(name + ": kind kept", sent[:4] == message[:4])
        check(name + ": second field is the compressed length",
              u32(sent, 4) == len(stream), "%d for %d bytes" % (u32(sent, 4), len(stream)))
        check(name + ": zlib header of level 9", stream[:2] == b"\x78\xda", stream[:2].hex())
        try:
            inflater = zlib.decompressobj()
            payload = inflater.decompress(stream) + inflater.flush()
            check(name + ": inflates to the message", payload == message[HEADER:])
            check(name + ": stream ends where the length says",
                  inflater.eof and not inflater.unused_data)
        except zlib.error as e:
            check(name + ": inflates", False, str(e))
        if same_zlib:
            check(name + ": same stream as zlib.compress(payload, 9)",
                  zlib.compress(message[HEADER:], 9) == stream)
        if kind == 99:
            check(name + ": keep-alive begins with 63", text.startswith("VOSKAR=63$"), text[:12])


def stream_text(stream, kind=100):
    header = kind.to_bytes(4, "little") + len(stream).to_bytes(4, "little")
    return tokens(header + stream)


def sample(size):
    out = bytearray()
    value = 5000
    for i in range((size + 1) // 2):
        value = (value + (i * 31) % 9 - 4) & 0xFFFF
        out += value.to_bytes(2, "little")
    return bytes(out[:size])


def check_decoded(probe):
    cases = []  # (name, text, expected payload or None for a refusal)
    data = sample(23217)
    for level in (0, 1, 6, 9):
        cases.append(("level %d" % level, stream_text(zlib.compress(data, level)), data))
    for wbits in (9, 12, 15):
        c = zlib.compressobj(9, zlib.DEFLATED, wbits)
        cases.append(("window 2^%d" % wbits, stream_text(c.compress(data) + c.flush()), data))
    for strategy in ("Z_FILTERED", "Z_HUFFMAN_ONLY", "Z_RLE", "Z_FIXED"):
        c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, getattr(zlib, strategy))
        cases.append((strategy, stream_text(c.compress(data) + c.flush()), data))
    c = zlib.compressobj(9)
    flushed = c.compress(data[:5000]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(data[5000:]) + c.flush()
    cases.append(("full flush inside", stream_text(flushed), data))
    cases.append(("empty payload", stream_text(zlib.compress(b"", 9)), b""))
    largest = sample(MAX_PAYLOAD)
    cases.append(("largest payload", stream_text(zlib.compress(largest, 9)), largest))
    cases.append(("uncompressed", tokens(b"\x63" + bytes(7) + b"GPRS"), b"GPRS"))

    good = zlib.compress(data, 9)
    bad_check = good[:-1] + bytes([good[-1] ^ 0x55])
    cases.append(("wrong Adler-32", stream_text(bad_check), None))
    cases.append(("cut short", stream_text(good[:-3]), None))
    cases.append(("a bomb", stream_text(zlib.compress(bytes(5_000_000), 9)), None))
    cases.append(("one byte too many", stream_text(zlib.compress(sample(MAX_PAYLOAD + 1), 9)), None))
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    cases.append(("raw deflate, no zlib header", stream_text(raw.compress(data) + raw.flush()), None))

    run = subprocess.run([probe, "--decode"], input="".join(t + "\n" for _, t, _ in cases),
                         capture_output=True, text=True, timeout=60)
    check("encode-probe --decode runs", run.returncode == 0, run.stderr)
    answers = run.stdout.splitlines()
    check("one answer per text", len(answers) == len(cases), "%d answers" % len(answers))
    for (name, text, expected), answer in zip(cases, answers):
        if expected is None:
            check(name + ": refused", answer.startswith("error "), answer[:80])
            continue
        fields = answer.split(" ")
        ok = len(fields) == 3 and fields[0] != "error"
        if not check(name + ": decoded", ok, answer[:80]):
            continue
        check(name + ": payload", bytes.fromhex(fields[2]) == expected,
              "%d bytes for %d" % (len(fields[2]) // 2, len(expected)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    check_encoded(args.probe)
    check_decoded(args.probe)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
