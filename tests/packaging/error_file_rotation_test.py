#!/usr/bin/env python3
"""The agent's error file rotated by logrotate with the installed logrotate file while
the agent runs: no copytruncate, because the agent opens the file for every line, so
the line it writes after the rotation begins the new file and the one before it stays
in the rotated one.

The real agent runs under monitor-sim, which sends it SIGTERM (the agent writes a line
and waits for the monitor's answer), waits until the test has rotated the file, and
sends a second SIGTERM (the agent writes a line and ends at once). The logrotate file is taken as
installed, with the agent's folder and its user put to the test's.

Skipped, with a message, where logrotate is missing (./dev setup installs it).

    error_file_rotation_test.py BUILD_DIR
"""
import grp
import os
import pwd
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import packaging_support as support  # noqa: E402

BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
FIRST = "signal TERM: the agent stops as on the monitor's ExitRequest"
LAST = "signal TERM: the agent ends"




class ErrorFileRotation(unittest.TestCase):
    def setUp(self):
        self.logrotate = shutil.which("logrotate") or shutil.which("/usr/sbin/logrotate")
        if self.logrotate is None:
            self.skipTest("logrotate is missing: ./dev setup installs it")
        self.root = support.scratch("dv-rotation-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def logrotate_file(self, home: Path) -> Path:
        installed = self.root / "installed"
        support.install(BUILD, "/usr", installed, component="tarnwick")
        config = (installed / "etc/logrotate.d/tarnwick").read_text()
        self.assertIn("/var/lib/tarnwick/TarnwickError.txt", config)
        directives = [line.strip() for line in config.splitlines() if not line.startswith("#")]
        self.assertNotIn("copytruncate", directives)
        user = pwd.getpwuid(os.geteuid()).pw_name
        group = grp.getgrgid(os.getegid()).gr_name
        config = config.replace("/var/lib/tarnwick", str(home))
        config = config.replace("tarnwick tarnwick", f"{user} {group}")
        path = self.root / "logrotate.conf"
        path.write_text(config)
        return path

    def test_the_line_after_a_rotation_begins_the_new_file(self):
        home = self.root / "agent"
        home.mkdir()
        (home / "OpcTarnwick.ini").write_bytes(b"[OpcServers]\r\nCount=0\r\n")
        config = self.logrotate_file(home)
        rotated = self.root / "rotated"
        error_file = home / "TarnwickError.txt"
        environment = dict(os.environ, VELMORA_LINK_DIR=str(self.root / "link"))
        monitor = subprocess.Popen(
            [str(BUILD / "bin/monitor-sim"), "--agent", "-e", "signal TERM", "-e",
             f"wait-file {rotated} 30000", "-e", "signal TERM", "--",
             str(BUILD / "bin/tarnwick"), "--headless", "--home", str(home)],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            support.wait_for(
                lambda: FIRST in support.read_cp1251(error_file), 60, "the agent's first line")
            done = subprocess.run([self.logrotate, "--force", "--state", str(self.root / "state"),
                                   str(config)], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            rotated.touch()
            monitor.communicate(timeout=60)
        finally:
            if monitor.poll() is None:
                monitor.kill()
                monitor.wait()
        # delaycompress: the newest rotated file stays plain.
        old = support.read_cp1251(home / "TarnwickError.txt.1")
        new = support.read_cp1251(error_file)
        self.assertIn(FIRST, old)
        self.assertNotIn(LAST, old)
        self.assertIn(LAST, new)
        self.assertNotIn(FIRST, new)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
