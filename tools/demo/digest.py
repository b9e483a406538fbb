#!/usr/bin/env python3
"""Turns monitor-sim's JSON lines (standard input) into a short readable digest."""
import json
import sys


def shortened(value):
    """A long text (a station's history as hexadecimal words) shown by its start."""
    if isinstance(value, str) and len(value) > 96:
        return f"{value[:64]}... ({len(value)} characters)"
    return value


def main():
    registered = []
    for line in sys.stdin:
        event = json.loads(line)
        kind = event["event"]
        if kind == "register":
            registered.append(event)
            continue
        if registered:
            windows = sorted({r["window"] for r in registered if r["window"]})
            first, last = registered[0], registered[-1]
            print(f"  registered {len(registered)} names ({first['name']} .. {last['name']}),"
                  f" numbers {first['number']:#x}..{last['number']:#x},"
                  f" receiving windows {windows}")
            registered = []
        if kind == "monitor":
            print(f"  monitor window {event['handle']}")
        elif kind == "block":
            fields = event.get("fields")
            shown = (json.dumps({k: shortened(v) for k, v in fields.items()}, ensure_ascii=False)
                     if fields else "hex " + shortened(event["hex"] or "(empty)"))
            print(f"  <- {event['name']} ({event['size']} bytes, wParam {event['wparam']}): {shown}")
        elif kind == "result" and "message" in event:
            print(f"  -> window message {event['message']} to {event['window_of']}'s window,"
                  f" answered {event['result']}")
        elif kind == "result":
            print(f"  -> command \"{event['command']}\" answered {event['result']}")
        elif kind == "sent":
            print(f"  -> {event['name']} ({event['size']} bytes) answered {event['result']}")
        elif kind == "exit":
            print(f"  satellite ended with code {event['code']}")


if __name__ == "__main__":
    main()
