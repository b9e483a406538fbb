#!/usr/bin/env python3
"""The systemd units of the driver and the agent, as installed.

- `systemd-analyze verify` finds nothing to say about either (skipped, with a message,
  where systemd-analyze is missing).
- Each unit's command line runs as written: its ExecCondition, ExecStartPre and
  ExecStart, with the installed program paths replaced by the build's, the unit's own
  environment and environment file, and its runtime, state and configuration folders
  in a scratch folder. As root it runs as an unprivileged user, with the
  NoNewPrivileges and MemoryDenyWriteExecute the units set applied to it. Each program
  is shown to start (the driver serves a command from its fifo; the agent registers
  with a monitor-sim serving in the unit's link folder) and to end on SIGTERM, exit
  code 0, within the unit's TimeoutStopSec, also in the driver's slowest case at real
  time: the start's modem initialisation on a modem that never answers.
- The driver whose port's connection closes under a call ends with an exit status the
  unit's Restart= and RestartPreventExitStatus= restart, and the unit's commands run
  again, as systemd runs them after RestartSec=, bring it back on the same port.

    units_test.py BUILD_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import packaging_support as support  # noqa: E402

BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
BIN = BUILD / "bin" if BUILD else None
INSTALLED_BIN = "/usr/bin"
IS_ROOT = os.geteuid() == 0
SERVICE_USER, SERVICE_GROUP = "nobody", "nogroup"

# Applies the two prctl settings systemd uses for NoNewPrivileges= and
# MemoryDenyWriteExecute=, then runs the command.
PRCTL_THEN_EXEC = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
PR_SET_NO_NEW_PRIVS, PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 38, 65, 1
if sys.argv[1] == "1" and libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
    sys.exit("no_new_privs refused")
if sys.argv[2] == "1" and libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
    sys.exit("memory-deny-write-execute refused: errno %d" % ctypes.get_errno())
os.execv(sys.argv[3], sys.argv[3:])
"""




def restarted_after_exit(unit: support.Unit, code: int) -> bool:
    """Whether systemd starts the service again after its main process exited with
    `code` (an exit status, not a signal), by the unit's Restart=, SuccessExitStatus=,
    RestartPreventExitStatus= and RestartForceExitStatus=."""
    def codes(key):
        return {int(word) for value in unit.all(key) for word in value.split() if word.isdigit()}
    if code in codes("RestartForceExitStatus"):
        return True
    if code in codes("RestartPreventExitStatus"):
        return False
    success = code == 0 or code in codes("SuccessExitStatus")
    policy = (unit.all("Restart") or ["no"])[-1]
    # on-abnormal, on-abort and on-watchdog restart after signals and time-outs only.
    return {"always": True, "on-success": success, "on-failure": not success}.get(policy, False)


class ServiceRun:
    """One unit's commands, run as the unit says, in a scratch folder."""

    def __init__(self, unit: support.Unit, root: Path, extra_environment=None):
        self.unit = unit
        name = unit.path.stem
        self.root = root
        self.run_dir, self.state, self.config = root / "run", root / "state", root / "etc"
        self.places = [(f"{INSTALLED_BIN}/", f"{BIN}/"), (f"/run/{name}", str(self.run_dir)),
                       (f"/var/lib/{name}", str(self.state)), (f"/etc/{name}", str(self.config))]
        for folder, key in ((self.run_dir, "RuntimeDirectoryMode"),
                            (self.state, "StateDirectoryMode"), (self.config, None)):
            folder.mkdir(parents=True)
            if key:
                folder.chmod(int(unit.one(key), 8))
        if IS_ROOT:
            root.chmod(0o755)
            for folder in (self.run_dir, self.state, self.config):
                shutil.chown(folder, SERVICE_USER, SERVICE_GROUP)
        # What systemd gives a service, then the unit's own settings.
        self.environment = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                            "LANG": "C.UTF-8", "HOME": str(self.state)}
        for key, value in unit.environment().items():
            self.environment[key] = self.placed(value)
        self.environment.update(extra_environment or {})
        self.process = None
        self.output = root / "service.out"
        self.errors = root / "service.err"

    def placed(self, text: str) -> str:
        for installed, here in self.places:
            text = text.replace(installed, here)
        return text

    def load_environment_files(self):
        for value in self.unit.all("EnvironmentFile"):
            optional = value.startswith("-")
            path = Path(self.placed(value.lstrip("-")))
            if not path.exists() and optional:
                continue
            self.environment.update(support.read_environment_file(path))

    def command(self, line: str):
        """A command line of the unit: its words placed and expanded, under the user and
        the restrictions of the unit where the test may apply them."""
        words = support.expand([self.placed(w) for w in support.split_words(line)], self.environment)
        prefix = []
        if IS_ROOT:
            groups = self.unit.all("SupplementaryGroups")
            prefix = ["setpriv", "--reuid", SERVICE_USER, "--regid", SERVICE_GROUP]
            prefix += ["--groups", ",".join(groups)] if groups else ["--clear-groups"]
        prctl = [sys.executable, "-c", PRCTL_THEN_EXEC,
                 "1" if self.unit.all("NoNewPrivileges") == ["yes"] else "0",
                 "1" if self.unit.all("MemoryDenyWriteExecute") == ["yes"] else "0"]
        return prefix + prctl + words

    def working_directory(self) -> str:
        return self.placed(self.unit.one("WorkingDirectory"))

    def run_once(self, key: str):
        """ExecCondition= or ExecStartPre= commands, in order; answers the first result
        that is not 0, with its standard error."""
        for line in self.unit.all(key):
            ignore = line.startswith("-")
            done = subprocess.run(self.command(line.lstrip("-")), env=self.environment,
                                  cwd=self.working_directory(), capture_output=True, text=True)
            if done.returncode != 0 and not ignore:
                return done.returncode, done.stderr
        return 0, ""

    def start(self):
        self.load_environment_files()
        code, errors = self.run_once("ExecCondition")
        if code != 0:
            raise AssertionError(f"ExecCondition: {code} {errors}")
        code, errors = self.run_once("ExecStartPre")
        if code != 0:
            raise AssertionError(f"ExecStartPre: {code} {errors}")
        with self.output.open("wb") as out, self.errors.open("wb") as errors:
            self.process = subprocess.Popen(
                self.command(self.unit.one("ExecStart")), env=self.environment,
                cwd=self.working_directory(), stdin=subprocess.DEVNULL, stdout=out, stderr=errors)

    def stop(self):
        """SIGTERM, then the unit's TimeoutStopSec; answers the exit code, or None when
        the program was still there and had to be killed."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=self.unit.stop_timeout_seconds())
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def close(self):
        if self.running():
            self.process.kill()
            self.process.wait()


class ModemSim:
    def __init__(self, folder: Path, scenario: dict, scale: str):
        (folder / "scenario.json").write_text(json.dumps(scenario))
        self.out = folder / "modem.out"
        environment = dict(os.environ, DIALVANE_TIME_SCALE=scale)
        with self.out.open("wb") as out:
            self.process = subprocess.Popen([str(BIN / "modem-sim"), "--port", "0", "--scenario",
                                             str(folder / "scenario.json")], stdout=out,
                                            env=environment)
        support.wait_for(
            lambda: support.read_cp1251(self.out).startswith("listening on"), 20, "modem-sim's start")
        self.address = "rfc2217://" + support.read_cp1251(self.out).splitlines()[0].split()[-1]

    def close(self):
        self.process.terminate()
        self.process.wait()


class Units(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.installed = support.scratch("dv-units-installed-")
        support.install(BUILD, "/usr", cls.installed)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.installed, ignore_errors=True)

    def setUp(self):
        self.root = support.scratch("dv-units-")
        self.root.chmod(0o755)  # the service's user passes through it
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def unit(self, name):
        return support.Unit(self.installed / "usr/lib/systemd/system" / f"{name}.service")

    def test_systemd_analyze_verify_finds_nothing_to_say(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is missing: install systemd (./dev setup does)")
        # Installed where they are verified, so that the programs they start exist.
        prefix = self.root / "prefix"
        support.install(BUILD, str(prefix))
        units = [str(prefix / "lib/systemd/system" / f"{n}.service") for n in ("dialvane", "tarnwick")]
        environment = dict(os.environ, MANPATH=str(prefix / "share/man"))
        man = "yes" if (prefix / "share/man/man8/dialvane.8").exists() else "no"
        done = subprocess.run(["systemd-analyze", "verify", f"--man={man}"] + units,
                              env=environment, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def driver(self, scenario, scale=None, folder="driver"):
        root = self.root / folder
        root.mkdir()
        modem = ModemSim(root, scenario, scale or "1")
        self.cleanups.append(modem.close)
        service = ServiceRun(self.unit("dialvane"), root / "service",
                             {"DIALVANE_TIME_SCALE": scale} if scale else None)
        self.cleanups.append(service.close)
        # As the package does: the template, with the modem's port mapped.
        config = service.config / "dialvane.ini"
        text = (self.installed / "usr/share/dialvane/dialvane.ini").read_text()
        config.write_text(text + f"COM1={modem.address}\n")
        if IS_ROOT:
            shutil.chown(config, SERVICE_USER, SERVICE_GROUP)
        history = service.state / "Dialvane History" / "000000.mdh"
        return service, history

    def test_the_driver_serves_its_fifo_and_stops_on_sigterm(self):
        service, history = self.driver({}, scale="0.05")
        service.start()
        support.wait_for(lambda: "Select Port com1:  ...  < OK >" in support.read_cp1251(history), 30,
                 "the start's initialisation")
        with open(service.run_dir / "commands", "w") as fifo:
            fifo.write("Init Modem\n")
        support.wait_for(
            lambda: "Init Modem  ...  < OK >" in support.read_cp1251(history), 30, "the typed command")
        self.assertEqual(service.stop(), 0, support.read_cp1251(service.errors))
        self.assertIn("Init Modem  ...  < OK >", support.read_cp1251(history))

    def test_the_driver_stops_within_the_timeout_in_its_slowest_case_at_real_time(self):
        # About two minutes of line settings are left when the signal comes.
        service, history = self.driver({"modem": {"silent": True}})
        service.start()
        support.wait_for(
            lambda: "Select Port com1:  ...  " in support.read_cp1251(history), 30, "the start")
        time.sleep(2)
        self.assertTrue(service.running(), support.read_cp1251(service.errors))
        self.assertEqual(service.stop(), 0, "not ended within TimeoutStopSec")
        self.assertIn("Select Port com1:  ...  < stopped: the driver is ending >", support.read_cp1251(history))

    def test_a_port_connection_closed_under_a_call_ends_the_driver_for_its_unit_to_restart(self):
        # The RFC 2217 server drops the driver after 1000 bytes of a station's answer, in
        # the first call only.
        station = {"result": "CONNECT 9600", "delay_ms": 200,
                   "station": {"answer_fill": 3000, "then": "keep"},
                   "faults": [{"fault": "disconnect", "after_bytes": 1000}]}
        service, history = self.driver({"numbers": {"+79161234567": station}}, scale="0.05")
        ready = "Select Port com1:  ...  < OK >"
        call = "Call to +79161234567 , 20000 , AB\n"
        service.start()
        support.wait_for(lambda: ready in support.read_cp1251(history), 30, "the start")
        with open(service.run_dir / "commands", "w") as fifo:
            fifo.write(call)
        code = service.process.wait(timeout=30)
        errors = support.read_cp1251(service.errors)
        self.assertEqual(code, 1, errors)
        self.assertRegex(errors, r"(^|\n)Dialvane: \S.* failure( #\d+)?\n")
        self.assertTrue(restarted_after_exit(service.unit, code),
                        f"the unit leaves the driver down after exit status {code}")
        # The fifo and the link folder stay for the next start.
        self.assertIn(service.unit.one("RuntimeDirectoryPreserve"), ("restart", "yes"))

        # As systemd after RestartSec=: the unit's commands again, on the same folders.
        service.start()
        support.wait_for(lambda: support.read_cp1251(history).count(ready) == 2, 30,
                         "the second start")
        with open(service.run_dir / "commands", "w") as fifo:
            fifo.write(call)
        support.wait_for(lambda: "Aborted by time out." in support.read_cp1251(history), 30,
                         "the second call")
        self.assertEqual(service.stop(), 0, support.read_cp1251(service.errors))

    def agent(self):
        service = ServiceRun(self.unit("tarnwick"), self.root / "agent")
        self.cleanups.append(service.close)
        return service

    def test_the_agent_runs_only_with_a_monitor_handle(self):
        service = self.agent()
        monitor_file = service.config / "monitor"
        for what, content, expected in [("no file", None, 1), ("no value", "#TARNWICK_MONITOR=7\n", 1),
                                        ("a handle", "TARNWICK_MONITOR=1312808410\n", 0)]:
            with self.subTest(what):
                if content is not None:
                    monitor_file.write_text(content)
                service.environment.pop("TARNWICK_MONITOR", None)
                service.load_environment_files()
                code, errors = service.run_once("ExecCondition")
                self.assertEqual(code, expected, errors)
                if expected:
                    self.assertIn("TARNWICK_MONITOR", errors)

    def test_the_agent_registers_with_its_monitor_and_stops_on_sigterm(self):
        service = self.agent()
        # A monitor as the unit's comment asks for one: the service's user, its link folder.
        monitor_out = self.root / "monitor.out"
        monitor_command = [str(BIN / "monitor-sim"), "-e", "answer-exit 60000"]
        if IS_ROOT:
            monitor_command = ["setpriv", "--reuid", SERVICE_USER, "--regid", SERVICE_GROUP,
                               "--clear-groups"] + monitor_command
        with monitor_out.open("wb") as out:
            monitor = subprocess.Popen(monitor_command, env=dict(os.environ, **service.environment),
                                       stdout=out, stderr=subprocess.DEVNULL)
        self.cleanups.append(lambda: (monitor.kill(), monitor.wait()))
        support.wait_for(
            lambda: '"handle"' in support.read_cp1251(monitor_out), 20, "monitor-sim's start")
        handle = json.loads(support.read_cp1251(monitor_out).splitlines()[0])["handle"]
        (service.config / "monitor").write_text(f"TARNWICK_MONITOR={handle}\n")

        service.start()
        support.wait_for(lambda: '"name":"OPCTarnwickStarted"' in support.read_cp1251(monitor_out), 60,
                 "the agent's registration")
        self.assertEqual(service.stop(), 0, support.read_cp1251(service.errors))
        self.assertIn('"name":"ExitReady"', support.read_cp1251(monitor_out))
        # Its folder is the unit's state folder, and its database was made there.
        self.assertTrue((service.state / "DAZARERIZEDAV.FDB").is_file())
        self.assertIn("signal TERM", support.read_cp1251(service.state / "TarnwickError.txt"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
