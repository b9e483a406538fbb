#!/usr/bin/env python3
"""The layer check against small trees: each offence it must name, and the cases it
must let pass (a fatal text that names a Windows call, a system header in posix/)."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "check_layers.py"


def check(files: dict) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_offences_are_named_one_line_each(self):
        cases = [
            ("an include upward", {"dialvane/serial/port.cpp": '#include "dialvane/modem/call_to.h"\n'},
             "dialvane/serial/port.cpp:1: dialvane/serial includes dialvane/modem/call_to.h, a layer above"),
            ("the modem jobs on the loader above them",
             {"dialvane/modem/a.cpp": '#include "dialvane/loader/hex.h"\n'},
             "dialvane/modem/a.cpp:1: dialvane/modem includes dialvane/loader/hex.h, a layer above"),
            ("the other program", {"tarnwick/records/a.h": '#include "dialvane/core/x.h"\n'},
             "tarnwick includes the other program's dialvane/core/x.h"),
            ("the agent's store above its records",
             {"tarnwick/records/a.h": '\n#include "tarnwick/store/queue_database.h"\n'},
             "tarnwick/records/a.h:2: tarnwick/records includes tarnwick/store/queue_database.h"),
            ("a system header outside posix/", {"common/clock.cpp": "#include <unistd.h>\n"},
             "common/clock.cpp:1: system header <unistd.h> outside a posix/ folder"),
            ("a sys/ header", {"monitorlink/link.cpp": "#include <sys/socket.h>\n"},
             "system header <sys/socket.h>"),
            ("a POSIX function of the C library outside posix/",
             {"dialvane/core/local_time.cpp": "#include <ctime>\nvoid f() { localtime_r(&t, &tm); }\n"},
             "dialvane/core/local_time.cpp:2: localtime_r() outside a posix/ folder"),
            ("a Windows API macro as a name",
             {"tarnwick/uplink/http.h": "int PostMessage(int);\n"},
             "tarnwick/uplink/http.h:1: PostMessage is a Windows API macro"),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                result = check(files)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)

    def test_what_the_rules_allow_passes_silently(self):
        result = check({
            "dialvane/modem/call_to.cpp": '#include "dialvane/core/job_context.h"\n'
                                          '#include "dialvane/modem/dial_command.h"\n'
                                          '#include "common/clock.h"\n#include <vector>\n',
            "dialvane/sync/posix/wait_for.cpp": "#include <poll.h>\n#include <unistd.h>\n",
            "dialvane/sync/event.cpp":
                '// CreateEvent is the name of the call the text reports\n'
                'Fatal("CreateEvent() in <CEvent> failure");\n',
            "tarnwick/relay/r.cpp": '#include "tarnwick/store/queue_database.h"\n'
                                    '#include "tarnwick/uplink/message_codec.h"\n',
            "tarnwick/main.cpp": '#include "tarnwick/controller/main_form.h"\n',
        })
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
