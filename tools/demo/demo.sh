#!/usr/bin/env bash
# The end-to-end demo: what a newcomer runs to see the system work.
#   tools/demo/demo.sh BUILD_DIR
# It runs everything on a private link folder and prints what each side saw.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
bin=$build/bin
tests=$build/tests

work=$(mktemp -d /tmp/dialvane-demo-XXXXXX)
opc_pid=
stager_pid=
status_watcher=
opc_status=
agent_status_run=
stall_run=
opc_stall=
rm_run=
opc_rm=
cleanup() {
  for pid in $stager_pid $opc_pid $status_watcher $agent_status_run $opc_status $stall_run $opc_stall \
    $rm_run $opc_rm; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export VELMORA_LINK_DIR=$work/link

heading() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

digest() { python3 "$(dirname "$0")/digest.py"; }

# The port of an opc-sim whose output goes to FILE, once its first line is there.
opc_port() {
  for _ in $(seq 100); do [ -s "$1" ] && break; sleep 0.05; done
  head -n 1 "$1" | sed 's/.*://'
}
# OpcTarnwick.ini in HOME: the agent "demo" with the servers given, all on PORT.
agent_ini() {  # HOME PORT SERVER...
  local home=$1 port=$2; shift 2
  local ini="[Agent]\r\nName=demo\r\n[OpcServers]\r\nCount=$#\r\n" i=0
  for server in "$@"; do i=$((i + 1)); ini+="$i=$server\r\n"; done
  printf "${ini}UsePort=1\r\nPort=%s\r\n" "$port" >"$home/OpcTarnwick.ini"
}

heading "The monitor link: monitor-sim starts a satellite in the driver's form"
echo "  monitor-sim --driver -e 'command Init Modem' -e 'command@77 Call to +79001234567' -e exit -- echo-satellite"
"$bin/monitor-sim" --driver \
  -e 'command Init Modem' \
  -e 'command@77 Call to +79001234567' \
  -e exit \
  -- "$tests/echo-satellite" 2>"$work/driver.err" | tee "$work/driver.json" | digest

heading "The monitor link: a satellite in the agent's form"
echo "  monitor-sim --agent -e 'sendhex StationInfo 01 02 03' -e exit -- echo-satellite"
"$bin/monitor-sim" --agent \
  -e 'sendhex StationInfo 01 02 03' \
  -e exit \
  -- "$tests/echo-satellite" 2>"$work/agent.err" | tee "$work/agent.json" | digest

heading "The driver's command language: what each line runs, or why it is refused"
"$bin/recognise-commands" <<'LINES'
Get History from +79161234567 (Pump 3) , 5 , 2
Get History from +79161234567 , , 2
Load to +79161234567 , , station.hex
Send to +79161234567 , +79168880000 , Pressure 3,2 MPa, alarm
Call to +79161234567 , 3000 , AB[0D 0a]
Call to +79161234567 , , AB[0D 0
Get   messages
Init modem
Select Port COM3:
LINES
"$build/bench/command_recognition" 5000

heading "modem-sim: the virtual modem and its stations, driven here by pySerial"
echo "  modem-sim --scenario tools/modem-sim/scenarios/demo.json"
scenarios=$(dirname "$0")/../modem-sim/scenarios
"$bin/modem-sim" --scenario "$scenarios/demo.json" --trace "$work/modem.trace" >"$work/modem.out" &
modem_pid=$!
for _ in $(seq 100); do [ -s "$work/modem.out" ] && break; sleep 0.05; done
listening=$(head -n 1 "$work/modem.out")
echo "  $listening"
/usr/bin/python3 "$(dirname "$0")/modem_dialogue.py" "rfc2217://${listening##* }"
kill "$modem_pid"
wait "$modem_pid" || true
echo "  modem-sim's events: $(grep -c '"event"' "$work/modem.out") JSON lines, among them:"
grep -E '"event":"(dial|station|sms)"' "$work/modem.out" | sed 's/^/    /'
echo "  the byte trace of that session: $(wc -l <"$work/modem.trace") lines (modem-sim --trace)"

heading "The driver's port layer: its port thread on modem-sim over RFC 2217"
"$bin/modem-sim" --scenario "$scenarios/demo.json" >"$work/port-modem.out" &
modem_pid=$!
for _ in $(seq 100); do [ -s "$work/port-modem.out" ] && break; sleep 0.05; done
listening=$(head -n 1 "$work/port-modem.out")
printf '[Port]\nNumber=3\n[PortMap]\nCOM3=rfc2217://%s\n' "${listening##* }" >"$work/dialvane.ini"
echo "  the config file maps COM3 to modem-sim (docs/serial-ports.md):"
sed 's/^/    /' "$work/dialvane.ini"
"$bin/port-session" --config "$work/dialvane.ini"
kill "$modem_pid"
wait "$modem_pid" || true
echo "  the reading path's figures:"
"$build/bench/port_reading" 0.5 | sed 's/^/    /'

heading "Dialvane, the driver, under monitor-sim with modem-sim behind COM3"
# The modem's restart takes 20 s and a dial result up to a minute: this part of the demo
# runs at a tenth of real time (driver and modem-sim alike).
export DIALVANE_TIME_SCALE=0.1
# Behind +79161230024 a station that keeps 24 segments of history; the line drops in
# the middle of segment 11 the first time it is sent, so the driver redials once.
mkdir -p "$work/driver-start"
python3 - "$scenarios/demo.json" "$work" "$(dirname "$0")/../../dialvane/loader/images/3.bin" <<'PY'
import json
import struct
import sys

scenario = json.load(open(sys.argv[1]))
with open(f"{sys.argv[2]}/pump7-history.bin", "wb") as out:
    # 720 readings a segment, 16 bits each: a slow pressure wave around 3.2 MPa in kPa.
    for i in range(24 * 720):
        out.write(struct.pack("<H", 3200 + (i * 7) % 181 - 90))
scenario["numbers"]["+79161230024"] = {
    "result": "CONNECT 9600",
    "delay_ms": 1500,
    "station": {"history": {"file": "pump7-history.bin", "segments": 24,
                            "faults": [{"segment": 11, "fault": "drop"}]}},
}
# Two stations that take a new program: one with the classic loader, one with the
# new-type loader 3.3 (what the program file carries on top).
scenario["numbers"]["+79161230101"] = {
    "result": "CONNECT 9600", "delay_ms": 1500,
    "station": {"loader": {"type": "classic", "received": "classic-station.bin"}},
}
scenario["numbers"]["+79161230102"] = {
    "result": "CONNECT 9600", "delay_ms": 1500,
    "station": {"loader": {"type": "new", "version": 2, "received": "new-type-station.bin"}},
}
json.dump(scenario, open(f"{sys.argv[2]}/driver-demo.json", "w"), indent=1)

# The program: 8 KiB from 0xD000 and the station loader 3.3 on top, as Intel HEX.
image = bytearray(b"\xff" * 0x10000)
for address in range(0xD000, 0xF000):
    image[address] = (address * 31 + (address >> 8)) & 0xFF
image[0xF000:] = open(sys.argv[3], "rb").read()
open(f"{sys.argv[2]}/program.bin", "wb").write(image)
with open(f"{sys.argv[2]}/driver-start/pump7.hex", "w", newline="\r\n") as out:
    for address in range(0xD000, 0x10000, 16):
        record = bytes([16, address >> 8, address & 0xFF, 0]) + image[address:address + 16]
        out.write(":" + record.hex().upper() + f"{-sum(record) & 0xFF:02X}\n")
    out.write(":00000001FF\n")
PY
"$bin/modem-sim" --scenario "$work/driver-demo.json" >"$work/driver-modem.out" &
modem_pid=$!
for _ in $(seq 100); do [ -s "$work/driver-modem.out" ] && break; sleep 0.05; done
listening=$(head -n 1 "$work/driver-modem.out")
printf '[Port]\nNumber=3\n[PortMap]\nCOM3=rfc2217://%s\n' "${listening##* }" >"$work/dialvane.ini"
echo "  (at DIALVANE_TIME_SCALE=0.1) monitor-sim --driver"
echo "    -e 'command Init Modem' -e 'command@7 Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]'"
echo "    -e 'command Send to +79161234567 , +79000000000 , Pressure 3,2 MPa, alarm' -e 'command Get messages'"
echo "    -e 'command Get History from +79161230024 ( Pump 7 ) , 3 , 2'"
echo "    -e 'command Load to +79161230101 , 3 , pump7.hex' -e 'command Load to +79161230102 , 3 , pump7.hex'"
echo "    -e 'commandbg Call to +79160000001 , , #' -e 'commandbg Hello' -e join"
echo "    -e 'command Select Port COM2:' -e 'sendhex CommandToDialvane (no zero)' -e 'signal TERM' -e grant-exit"
echo "    -- dialvane --headless --config dialvane.ini"
# The driver's status file goes to a runtime folder of the demo's own, as a service's
# goes to /run/dialvane; while the history download is in its call, dialvane --status
# looks at it.
export RUNTIME_DIRECTORY=$work/run
(
  for _ in $(seq 1200); do
    grep -q '"modem": "in a call"' "$work/run/dialvane.status" 2>/dev/null &&
      grep -A1 '"job": {' "$work/run/dialvane.status" | grep -q '"Get History"' && break
    sleep 0.05
  done
  "$bin/dialvane" --status >"$work/status-running.txt" 2>&1
  echo "exit code $?" >>"$work/status-running.txt"
) &
status_watcher=$!
(cd "$work/driver-start" && "$bin/monitor-sim" --driver \
  -e 'command Init Modem' \
  -e 'command@7 Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]' \
  -e 'command Send to +79161234567 , +79000000000 , Pressure 3,2 MPa, alarm' \
  -e 'command Get messages' \
  -e 'command Get History from +79161230024 ( Pump 7 ) , 3 , 2' \
  -e 'command Load to +79161230101 , 3 , pump7.hex' \
  -e 'command Load to +79161230102 , 3 , pump7.hex' \
  -e 'commandbg Call to +79160000001 , , #' \
  -e 'commandbg Hello' \
  -e join \
  -e 'command Select Port COM2:' \
  -e 'sendhex CommandToDialvane 496e6974204d6f64656d' \
  -e 'signal TERM' \
  -e grant-exit \
  -- "$bin/dialvane" --headless --config "$work/dialvane.ini") \
  2>"$work/dialvane-run.err" | tee "$work/dialvane-run.json" | digest
wait "$status_watcher" || true
status_watcher=
echo "  its status file, \$RUNTIME_DIRECTORY/dialvane.status (docs/status-files.md), as"
echo "  dialvane --status showed it during the history download:"
sed 's/^/    /' "$work/status-running.txt"
echo "  and after the driver ended (the file says \"state\": \"stopped\"):"
"$bin/dialvane" --status | sed 's/^/    /' || true
unset RUNTIME_DIRECTORY
echo "  (the SMS went out through modem-sim and came back as SendResults; the inbox poll,"
echo "   every ten seconds, read the SIM's two messages as SMSData, the older one first though"
echo "   the SIM lists it second, and removed them: the Get messages sent later found none)"
echo "  (the history of Pump 7, 24 segments of 1440 bytes, came as one CallResults record of"
echo "   69142 bytes, code 9 and the data as hexadecimal words; the line dropped in segment 11"
echo "   and the driver dialled again and went on at segment 11)"
echo "  the segments Pump 7 was asked for: $(grep '"event":"segment_request"' "$work/driver-modem.out" |
  sed 's/.*"request":"\([^"]*\)".*"fault":"\([^"]*\)".*/\1 \2/' | sed 's/ none$//' | paste -sd ' ')"
echo "  (pump7.hex went to two stations: one with the classic loader, in 256-byte blocks from"
echo "   the top, sealed by the program sum; one that announced the new-type loader 3.3, in"
echo "   512-byte segments packed into 7-bit characters below its loader. hex-check pump7.hex:)"
"$bin/hex-check" "$work/driver-start/pump7.hex" | sed 's/^/    /'
for station in classic new-type; do
  if cmp -s "$work/$station-station.bin" "$work/program.bin"; then same=yes; else same=NO; fi
  echo "  the $station station now holds exactly the program of the file: $same"
done
echo "  what modem-sim sent as SMS: $(grep '"event":"sms"' "$work/driver-modem.out" | sed 's/.*"to":"\([^"]*\)".*"text":"\([^"]*\)".*/to \1: \2/')"
echo "  (the busy station and the refused Hello were sent at once from two threads and ran one"
echo "   after the other; Select Port is the operator's alone; a block without its terminating"
echo "   zero is refused; SIGTERM made the driver ask the monitor to let it go)"
echo "  what Pump 3 received: $(grep '"event":"station","number":"+79161234567"' "$work/driver-modem.out" | sed 's/.*"received_hex":"\([0-9a-f]*\)".*/\1/')"
echo "  its history file, Dialvane History/000000.mdh:"
iconv -f cp1251 -t utf-8 "$work/driver-start/Dialvane History/000000.mdh" | sed '/^$/d; s/^/    /'

echo "  on its own, with typed commands on standard input and --echo:"
echo "    printf 'Select Port COM3:\\nSelect Port COM300:\\n' | dialvane --headless --echo --config dialvane.ini"
(cd "$work/driver-start" && printf 'Select Port COM3:\nSelect Port COM300:\n' |
  "$bin/dialvane" --headless --echo --config "$work/dialvane.ini" 2>"$work/typed.err") |
  sed '/^$/d; s/^/    /'
echo "  and on its standard error:"
sed 's/^/    /' "$work/typed.err"
echo "  with its windows, on Xvfb (a virtual X display); the monitor shows the main window:"
echo "    xvfb-run -a monitor-sim --driver -e 'send ShowRequest' -e 'command Init Modem'"
echo "      -e 'command@7 Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]' -e exit"
echo "      -- dialvane --config dialvane.ini --snapshot build/screenshots/demo-main-window.png"
mkdir -p "$build/screenshots"
rm -f "$build/screenshots/demo-main-window.png"
(cd "$work/driver-start" && xvfb-run -a -s "-screen 0 1024x768x24" "$bin/monitor-sim" --driver \
  -e 'send ShowRequest' \
  -e 'command Init Modem' \
  -e 'command@7 Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]' \
  -e exit \
  -- "$bin/dialvane" --config "$work/dialvane.ini" \
  --snapshot "$build/screenshots/demo-main-window.png") \
  >"$work/windows.json" 2>"$work/windows.err" || true
echo "  the blocks it sent: $(grep '"event":"block"' "$work/windows.json" | grep -o '"name":"[A-Za-z]*"' |
  grep -v TimeTick | sed 's/"name":"//; s/"//' | sort | uniq -c | awk '{printf "%s %s, ", $1, $2}' |
  sed 's/, $//')"
if [ -s "$build/screenshots/demo-main-window.png" ]; then
  echo "  its main window after the call: $build/screenshots/demo-main-window.png"
else
  echo "  the main window was not saved; the driver said:"
  sed 's/^/    /' "$work/windows.err"
fi
echo "  its other windows, drawn on Qt's offscreen platform by their tests:"
QT_QPA_PLATFORM=offscreen "$tests/main_dialog_test" --gtest_filter='*Screenshots*' >/dev/null 2>&1 || true
QT_QPA_PLATFORM=offscreen "$tests/low_level_window_test" --gtest_filter='*Screenshot*' >/dev/null 2>&1 || true
QT_QPA_PLATFORM=offscreen "$tests/small_windows_test" \
  --gtest_filter='LoadDialogTest.ALoad*:ArchiveErrorDialog.*' >/dev/null 2>&1 || true
for shot in main-window low-level-console low-level-menu load-dialog archive-error; do
  [ -s "$build/screenshots/$shot.png" ] && echo "    $build/screenshots/$shot.png"
done
kill "$modem_pid"
wait "$modem_pid" || true
unset DIALVANE_TIME_SCALE
echo "  the driver's figures (real time):"
"$build/bench/job_log_throughput" | sed 's/^/    /'
"$build/bench/driver_idle" 12 | sed 's/^/    /'
"$build/bench/call_timing" 5 | sed 's/^/    /'
"$build/bench/console_throughput" 256 3 2>/dev/null | sed 's/^/    /'

heading "Tarnwick, the relay agent, under monitor-sim, with opc-sim as its OPC server"
agent_home=$work/agent
mkdir -p "$agent_home"
"$bin/opc-sim" --control "$work/opc.ctl" >"$work/opc.out" &
opc_pid=$!
for _ in $(seq 100); do [ -s "$work/opc.out" ] && break; sleep 0.05; done
listening=$(head -n 1 "$work/opc.out")
echo "  opc-sim --control opc.ctl: $listening"
printf '[Agent]\r\nName=demo\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=%s\r\n' \
  "${listening##*:}" >"$agent_home/OpcTarnwick.ini"
echo "  OpcTarnwick.ini:"
sed 's/\r$//; s/^/    /' "$agent_home/OpcTarnwick.ini"
head -c 686 /dev/zero >"$work/station-686"
head -c 685 /dev/zero >"$work/station-685"
# Two station reports with a device identifier and name (reason 4).
python3 - "$work" <<'PY'
import struct
import sys

for ident, name in ((3141, "СКЗ Лесная"), (3142, "СКЗ Полевая")):
    block = bytearray(686)
    struct.pack_into("<i", block, 8, 4)
    struct.pack_into("<i", block, 16, ident)
    text = name.encode("cp1251")
    block[40] = len(text)
    block[41:41 + len(text)] = text
    with open(f"{sys.argv[1]}/station-{ident}", "wb") as out:
        out.write(block)
PY
# opc-sim is steered through its control socket as the run goes: once the first report is
# in, it holds its next answer for 4 s and makes it an announcement (the server has
# restarted and wants everything); two more reports come in meanwhile.
opc_control() { printf '%s\n' "$@" | socat - UNIX-CONNECT:"$work/opc.ctl" >/dev/null; }
wait_for_line() {  # FILE PATTERN: up to 10 s
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
(
  wait_for_line "$work/opc.out" '"kind":5,' || exit 1
  opc_control 'delay 4000' 'announce 127.0.0.1'
  wait_for_line "$work/opc.out" '"answer_size":[1-9]' || exit 1
  opc_control 'delay 0'
) &
stager_pid=$!
echo "  (at DIALVANE_TIME_SCALE=0.1: the agent starts sending after 1 s instead of 10)"
echo "  monitor-sim --agent -e 'sendfile StationInfo (686 and 685 bytes)' -e 'send ShowRequest' -e 'message 1025 ShowRequest'"
echo "    -e 'sleep 2500' -e 'sendfile StationInfo (devices 3141 and 3142)' -e 'sleep 4500' -e exit"
echo "    -- tarnwick --headless --echo --trace-monitor"
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent \
  -e "sendfile StationInfo $work/station-686" \
  -e "sendfile StationInfo $work/station-685" \
  -e 'send ShowRequest' \
  -e 'message 1025 ShowRequest' \
  -e 'sleep 2500' \
  -e "sendfile StationInfo $work/station-3141" \
  -e "sendfile StationInfo $work/station-3142" \
  -e 'sleep 4500' \
  -e exit \
  -- "$bin/tarnwick" --headless --echo --trace-monitor --home "$agent_home" \
  2>"$work/agent-run.err" | tee "$work/agent-run.json" | digest
wait "$stager_pid" || echo "  (opc-sim did not see the first report in time: no announcement this run)"
stager_pid=
kill "$opc_pid" 2>/dev/null || true
wait "$opc_pid" || true
opc_pid=
echo "  what the agent printed (its window, headless, and its monitor trace):"
sed 's/^/    /' "$work/agent-run.err"
echo "  TarnwickError.txt:"
iconv -f cp1251 -t utf-8 "$agent_home/TarnwickError.txt" | sed 's/^/    /'
echo "  what opc-sim received (its JSON lines, digested; runs of keep-alives counted):"
python3 - "$work/opc.out" <<'PY'
import json
import sys

KINDS = {5: "SKZ report", 99: "keep-alive", 101: "reply to the announcement",
         103: "the agent closes"}


def describe(event):
    if event["event"] == "control":
        return f"control: {event['command']} -> {event['result']}"
    kind = event.get("kind")
    text = f"kind {kind} ({KINDS.get(kind, 'message')}), name {event.get('name')!r}"
    if "device_id" in event:
        text += (f", device_id {event['device_id']}, uniqueid {event['uniqueid']},"
                 f" device {event['device_name']!r}")
    text += f"; answered {event['answer_code']}"
    if event.get("answer_size"):
        text += f" with a {event['answer_size']}-byte body (the announcement)"
    return text


with open(sys.argv[1], encoding="utf-8") as lines:
    events = [json.loads(line) for line in list(lines)[1:]]
previous, count = None, 0
for event in events + [None]:
    line = describe(event) if event else None
    if line == previous and event and event.get("kind") == 99:
        count += 1
        continue
    if previous is not None:
        print(f"    {count} x {previous}" if count > 1 else f"    {previous}")
    previous, count = line, 1
PY
echo "  (the held answer announced the server: the agent emptied its send queue, answered with"
echo "   kind 101 and sent every unsent row again from its database, here the two reports that"
echo "   came in while the answer was held; rows already acknowledged are not sent again)"

heading "The agent's status file: what waits for each server, and a server that is down"
status_home=$work/agent-status; mkdir -p "$status_home"
"$bin/opc-sim" >"$work/opc-status.out" &
opc_status=$!
# 127.0.0.2 has nobody listening: the agent sets it aside as not answering.
agent_ini "$status_home" "$(opc_port "$work/opc-status.out")" 127.0.0.1 127.0.0.2
echo "  servers 127.0.0.1 (opc-sim) and 127.0.0.2 (nobody listens); two station reports, then"
echo "  tarnwick --status --home DIR while the agent runs, and again after it ended:"
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent \
  -e "sendfile StationInfo $work/station-3141" -e "sendfile StationInfo $work/station-3142" \
  -e "wait-file $work/agent-status-seen 30000" -e exit \
  -- "$bin/tarnwick" --headless --home "$status_home" >"$work/agent-status.json" 2>&1 &
agent_status_run=$!
for _ in $(seq 300); do
  grep -q '"answering": false' "$status_home/tarnwick.status" 2>/dev/null && break
  sleep 0.05
done
"$bin/tarnwick" --status --home "$status_home" | sed 's/^/    /' || true
touch "$work/agent-status-seen"
wait "$agent_status_run" || true
agent_status_run=
kill "$opc_status" 2>/dev/null || true
wait "$opc_status" 2>/dev/null || true
opc_status=
echo "  after the end (exit code 3: not running):"
"$bin/tarnwick" --status --home "$status_home" | sed 's/^/    /' || true
echo "  the file itself, $status_home/tarnwick.status:"
sed 's/^/    /' "$status_home/tarnwick.status"

heading "Peers that stall on the link hold up nobody"
stall_home=$work/agent-stall; mkdir -p "$stall_home"
"$bin/opc-sim" >"$work/opc-stall.out" &
opc_stall=$!
agent_ini "$stall_home" "$(opc_port "$work/opc-stall.out")" 127.0.0.1
echo "  ten local peers connect to each window of the link (the monitor's and the agent's),"
echo "  send a frame's header and stop; then the monitor sends a station report:"
VELMORA_LINK_DIR=$work/stall-link DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent \
  -e "wait-file $work/stall-go 30000" -e "sendfile StationInfo $work/station-3141" \
  -e "wait-file $work/stall-done 30000" -e exit \
  -- "$bin/tarnwick" --headless --home "$stall_home" >"$work/agent-stall.json" 2>&1 &
stall_run=$!
python3 - "$work" <<'PY'
import os
import socket
import struct
import sys
import time

work = sys.argv[1]
link = os.path.join(work, "stall-link")
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    windows = os.listdir(link) if os.path.isdir(link) else []
    if len(windows) >= 2:
        break
    time.sleep(0.05)
# Once the agent sends (its first keep-alive is in), the time to the server is the link's.
while time.monotonic() < deadline:
    with open(os.path.join(work, "opc-stall.out")) as out:
        if '"kind":' in out.read():
            break
    time.sleep(0.05)
stalled = []
for window in windows:
    for _ in range(10):
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        peer.connect(os.path.join(link, window))
        peer.send(struct.pack("<4I", 0x4A, 0, 1, 686))  # a header, and nothing after it
        stalled.append(peer)
start = time.monotonic()
open(os.path.join(work, "stall-go"), "w").close()
while time.monotonic() - start < 20:
    with open(os.path.join(work, "opc-stall.out")) as out:
        if '"kind":5,' in out.read():
            break
    time.sleep(0.01)
print(f"    {len(stalled)} stalled connections; the report reached opc-sim "
      f"{time.monotonic() - start:.2f} s after it was sent")
print("    (read one frame after another, each stalled peer would have held it for 5 s)")
open(os.path.join(work, "stall-done"), "w").close()
PY
wait "$stall_run" || true
stall_run=
kill "$opc_stall" 2>/dev/null || true
wait "$opc_stall" 2>/dev/null || true
opc_stall=

heading "The queue database removed under the running agent, and an agent name left blank"
rm_home=$work/agent-rm; mkdir -p "$rm_home"
"$bin/opc-sim" >"$work/opc-rm.out" &
opc_rm=$!
rm_port=$(opc_port "$work/opc-rm.out")
agent_ini "$rm_home" "$rm_port" 127.0.0.1
echo "  a report, then rm DAZARERIZEDAV.FDB while the agent runs, then another report:"
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent \
  -e "sendfile StationInfo $work/station-3141" -e "wait-file $work/rm-done 30000" \
  -e "sendfile StationInfo $work/station-3142" -e "sleep 1500" -e exit \
  -- "$bin/tarnwick" --headless --home "$rm_home" >"$work/agent-rm.json" 2>&1 &
rm_run=$!
for _ in $(seq 200); do [ -f "$rm_home/DAZARERIZEDAV.FDB" ] && grep -q '"sent"' "$work/agent-rm.json" && break; sleep 0.05; done
rm "$rm_home/DAZARERIZEDAV.FDB"
touch "$work/rm-done"
wait "$rm_run" || true
rm_run=
echo "  the agent's error file:"
iconv -f cp1251 -t utf-8 "$rm_home/TarnwickError.txt" | grep -E 'queue database' | sed 's/^/    /'
echo "  the new file holds the second report (SENDED=1: opc-sim acknowledged it):"
printf 'set heading on;\nselect SKZID, UNIQUEID, SENDED from SKZ;\n' |
  isql-fb -q -user sysdba "$rm_home/DAZARERIZEDAV.FDB" 2>&1 | sed '/^$/d; s/^/    /'
echo "  the same agent with [Agent] Name blank says at start that it stores nothing:"
printf '[Agent]\r\nName=\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=%s\r\n' \
  "$rm_port" >"$rm_home/OpcTarnwick.ini"
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent -e "sleep 200" -e exit \
  -- "$bin/tarnwick" --headless --home "$rm_home" >/dev/null 2>&1 || true
iconv -f cp1251 -t utf-8 "$rm_home/TarnwickError.txt" | grep -F '[Agent] Name' | sed 's/^/    /'
kill "$opc_rm" 2>/dev/null || true
wait "$opc_rm" 2>/dev/null || true
opc_rm=

heading "Server requests reach the monitor; an announcing server gets the map's markers"
home=$work/agent-map; mkdir -p "$home/map/data"
printf '[river]\r\nType=2\r\n[skz-17]\r\nType=1\r\nDevID=17\r\nDevType=0\r\nLon=37,618\r\nLat=55,751\r\n[grp-4]\r\nType=1\r\nDevID=4\r\nDevType=2\r\nLon=37.5\r\nLat=55.5\r\n' >"$home/map/data/objects.ini"
echo '{"kind": 12, "payload": "00000000 11000000"}' >"$work/delete-17.json"
echo "  map/data/objects.ini: a river (Type=2) and two devices, one written with decimal commas"
echo "  opc-sim --announce 127.0.0.1 --request delete-17.json  (a delete request for station 17)"
echo "  monitor-sim --agent -e 'expect DeleteStation 30000' -e 'sleep 500' -e exit -- tarnwick --headless"
"$bin/opc-sim" --announce 127.0.0.1 --request "$work/delete-17.json" >"$work/opc-map.out" &
opc_map=$!
for _ in $(seq 100); do [ -s "$work/opc-map.out" ] && break; sleep 0.05; done
printf '[Agent]\r\nName=demo\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=%s\r\n' \
  "$(head -n 1 "$work/opc-map.out" | sed 's/.*://')" >"$home/OpcTarnwick.ini"
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent -e 'expect DeleteStation 30000' -e 'sleep 500' -e exit \
  -- "$bin/tarnwick" --headless --home "$home" >"$work/agent-map.json" 2>"$work/agent-map.err" || true
kill "$opc_map" 2>/dev/null || true
wait "$opc_map" 2>/dev/null || true
echo "  the monitor received (the agent's window, then 17):"
grep '"event":"block","name":"DeleteStation"' "$work/agent-map.json" | sed 's/^/    /'
echo "  the server received, after its reply: the marker table(s) (kind 50), then the list (kind 51):"
grep -o '"kind":5[01][^}]*"decoded_size":[0-9]*' "$work/opc-map.out" | sed 's/^/    /'
echo "  the agent's log:"
iconv -f cp1251 -t utf-8 "$home/TarnwickError.txt" | grep -E 'карты|маркеров' | sed 's/^/    /'

heading "A GRP controller's day of measurements: GRPHistory file, GRPHIST rows, kind-52 messages"
hist_home=$work/agent-history; mkdir -p "$hist_home/GRPHistory"
"$bin/opc-sim" >"$work/opc-hist.out" &
opc_hist=$!
for _ in $(seq 100); do [ -s "$work/opc-hist.out" ] && break; sleep 0.05; done
listening=$(head -n 1 "$work/opc-hist.out")
printf '[Agent]\r\nName=demo\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=%s\r\n' \
  "${listening##*:}" >"$hist_home/OpcTarnwick.ini"
echo "  the monitor wrote GRPHistory/grp9001_2024-03-05_23-59.bin (channel 1: 4-20 mA, 0..10 bar,"
echo "  12000 all day; channel 2: 0-5 V, 0..5, no readings after sample 2000) and says so:"
echo "    monitor-sim --agent -e 'sendfile GRPHistoryReceived notice' -e 'sleep 3000' -e exit -- tarnwick --headless"
python3 - "$hist_home/GRPHistory/grp9001_2024-03-05_23-59.bin" "$work/hist-notice" <<'PY'
import struct, sys
day = bytearray(69704)
struct.pack_into("<iI", day, 4, 9001, ((24 * 12 + 2) * 31 + 4) * 86400)
for ch, low, high, kind, name, unit in ((1, 0.0, 10.0, 0, b"P1", b"bar"), (2, 0.0, 5.0, 2, b"U2", b"V")):
    d = 51 + 41 * ch
    struct.pack_into("<Bff", day, d, 1, low, high)
    day[d + 17] = kind
    day[d + 18] = len(name); day[d + 19:d + 19 + len(name)] = name
    day[d + 29] = len(unit); day[d + 30:d + 30 + len(unit)] = unit
    for k in range(2880):
        raw = 12000 if ch == 1 else (2500 if k < 2000 else 65535)
        struct.pack_into(">H", day, 582 + 24 * k + 2 * ch, raw)
open(sys.argv[1], "wb").write(day)
name = b"grp9001_2024-03-05_23-59.bin"
open(sys.argv[2], "wb").write(struct.pack("<iB", 9001, len(name)) + name.ljust(31, b"\0"))
PY
DIALVANE_TIME_SCALE=0.1 "$bin/monitor-sim" --agent \
  -e "sendfile GRPHistoryReceived $work/hist-notice" -e 'sleep 3000' -e exit \
  -- "$bin/tarnwick" --headless --echo --trace-monitor --home "$hist_home" >/dev/null 2>"$work/hist-run.err" || true
kill "$opc_hist" 2>/dev/null || true
wait "$opc_hist" 2>/dev/null || true
grep 'GRPHistoryReceived' "$work/hist-run.err" | sed 's/^/    /'
echo "  what the server received (one kind-52 message per channel):"
grep -o '"kind":52,[^}]*"decoded_size":[0-9]*' "$work/opc-hist.out" | sed 's/^/    /'
echo "  GRPHIST, read back with isql (a row per channel, acknowledged):"
printf 'set heading on;\nselect cast(ORG as varchar(8)) as ORG, GRPID, PART, UNIQUEID, SENDED, DT, octet_length(HIST) as HIST_BYTES from GRPHIST order by PART;\n' |
  isql-fb -q -user sysdba "$hist_home/DAZARERIZEDAV.FDB" 2>&1 | sed '/^$/d; s/^/    /'

heading "The agent's settings dialog, in a running agent"
echo "  (the dialog driven through its buttons, against the monitor link, Firebird, opc-sim and a proxy)"
QT_QPA_PLATFORM=offscreen DIALVANE_TIME_SCALE=0.05 "$tests/tarnwick_settings_agent_test" 2>/dev/null |
  grep -E '^\[ +(OK|FAILED) ' | sed 's/^/    /' || true
QT_QPA_PLATFORM=offscreen "$tests/tarnwick_settings_dialog_test" >/dev/null 2>&1 || true
for shot in tarnwick-main-window tarnwick-settings-dialog tarnwick-address-dialog; do
  [ -s "$build/screenshots/$shot.png" ] && echo "    $build/screenshots/$shot.png"
done

heading "The agent's queue database: what it stored, read back with Firebird's own isql"
echo "  $agent_home/DAZARERIZEDAV.FDB (created by the agent on its first start)"
printf 'set heading on;\nselect cast(ORG as varchar(12)) as ORG, SKZID, UNIQUEID, DATAVERSION, SENDED, cast(IP as varchar(16)) as IP, TIP, octet_length(DATA) as DATA_BYTES from SKZ order by UNIQUEID;\n' |
  isql-fb -q -user sysdba "$agent_home/DAZARERIZEDAV.FDB" 2>&1 | sed '/^$/d; s/^/    /'
echo "  (SENDED=1: opc-sim acknowledged the row's message and the agent marked it; the rows"
echo "   that came in while the server was held were sent again from here by the full resend)"

heading "The uplink encoding: what the agent posts to an OPC server"
keepalive=$("$tests/encode-probe" | sed -n 2p | cut -d' ' -f2)
echo "  a keep-alive (kind 99, the agent's name \"OPC-agent 1\"), zlib level 9, hex tokens:"
echo "    $keepalive"
echo "  decoded again (kind, compressed length, payload):"
echo "${keepalive#VOSKAR=}" | "$tests/encode-probe" --decode | sed 's/^/    /'
"$build/bench/message_codec" 100 | sed 's/^/  /'
echo "  the sender's figures (the agent's uplink, with opc-sim as the server):"
"$build/bench/uplink_send_cost" 100 3 | sed 's/^/    /'
"$build/bench/uplink_delivery_delay" 20 | sed 's/^/    /'

heading "The agent killed (kill -9) in the middle of a burst, and nothing lost: a round of ./dev soak"
echo "  two opc-sims (one slow), a burst of station reports and lists, SIGKILL at a random moment,"
echo "  a restart with the rest of the burst, both servers announcing themselves; then isql-fb:"
python3 "$(dirname "$0")/../soak/soak.py" "$build" 2 --seed 7 | sed 's/^/    /'

heading "Fuzzing: two parsers of outside input for ten seconds each, as ./dev fuzz-all runs them"
echo "  the link's frames and the command language, side by side, in build-fuzz/ (ASan+UBSan, libFuzzer);"
echo "  each checks properties against an independent reading; the executions add to the campaign's"
echo "  ledger, build-fuzz/campaign/ledger.json, which ./dev fuzz-all --runs brings to its goals:"
"$(dirname "$0")/../../dev" fuzz-all --jobs 2 10 fuzz_link_frame fuzz_command_language 2>&1 |
  grep -v '^\[[0-9]*/[0-9]*\]\|^ninja\|^-- ' | sed 's/^/    /'

heading "The Debian packages: what ./dev package makes of this build"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
for deb in "$build"/packages/*.deb; do
  echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)," \
    "$(du -k "$deb" | cut -f1) KiB"
  echo "    depends on: $(dpkg-deb -f "$deb" Depends | sed 's/ ([^)]*)//g')"
  # Its files, folders left out, the documents counted rather than listed.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | grep -v '^/usr/share/doc/' |
    sed 's/^/    /'
  echo "    and $(dpkg-deb -c "$deb" | grep -c '/usr/share/doc/.*[^/]$') documents in /usr/share/doc/"
done
echo "  (sudo apt install ./build/packages/*.deb installs them; README.md, \"Installing\", tells the rest)"

heading "Link round trip between two processes"
"$build/bench/link_roundtrip" 2000

heading "Summary"
driver_registered=$(grep -c '"event":"register"' "$work/driver.json")
agent_registered=$(grep -c '"event":"register"' "$work/agent.json")
echo "  driver form: $driver_registered names registered, $(grep -c '"event":"result"' "$work/driver.json") commands answered, $(grep -c '"event":"block"' "$work/driver.json") blocks received"
echo "  agent form:  $agent_registered names registered, $(grep -c '"event":"block"' "$work/agent.json") blocks received"
echo "  modem-sim: $(grep -c '"event":"dial"' "$work/modem.out") calls dialled, $(grep -c '"event":"sms"' "$work/modem.out") SMS sent, $(grep -c '"event"' "$work/modem.out") events in all"
echo "  port layer: $(grep -c '"event":"command"' "$work/port-modem.out") command lines reached modem-sim from the port thread"
echo "  dialvane:   $(grep -c '"event":"register"' "$work/dialvane-run.json") names registered, $(grep -c '"event":"result"' "$work/dialvane-run.json") commands answered, $(grep -c '"name":"TimeTick"' "$work/dialvane-run.json") TimeTicks, ended with code $(grep '"event":"exit"' "$work/dialvane-run.json" | sed 's/.*"code":\([0-9]*\).*/\1/')"
echo "  tarnwick:    $(grep -c '"event":"register"' "$work/agent-run.json") names registered, $(grep -c 'accepted' "$work/agent-run.err") monitor messages accepted, $(grep -c 'ignored' "$work/agent-run.err") ignored, ended with code $(grep '"event":"exit"' "$work/agent-run.json" | sed 's/.*"code":\([0-9]*\).*/\1/')"
echo "  opc-sim:     $(grep -c '"event":"message"' "$work/opc.out") messages received, $(grep -c '"answer_code":777' "$work/opc.out") acknowledged (answered with the acceptance code)"
echo "  the raw JSON lines: monitor-sim and modem-sim print one per event (see README.md)"
