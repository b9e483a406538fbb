#!/usr/bin/env python3
"""The Debian packages on this machine: CPack builds them from the build tree, each with
its control fields and only its own run-time dependencies; `dpkg -i` installs them (the
service users appear, the driver's config file is made); every installed program
answers --version with the package's version and --help, from /usr/bin; `dpkg --purge`
removes them, and the users the packages made are deleted, so that the machine is left
as it was.

Skipped, with the reason, when not run as root, when dpkg or dpkg-shlibdeps is missing,
or when one of the packages is installed already (an installation that is not the
test's to remove).

    package_test.py BUILD_DIR
"""
import grp
import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import packaging_support as support  # noqa: E402

BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
PACKAGES = {"dialvane": ["dialvane"], "tarnwick": ["tarnwick"],
            "dialvane-tarnwick-tools": support.TOOLS}
USERS = ["dialvane", "tarnwick"]
# What installing leaves on the machine outside the packages' own files, and purging
# takes away again.
MADE_BY_INSTALLING = ["/etc/dialvane", "/var/lib/dialvane", "/var/lib/tarnwick", "/etc/tarnwick"]


def installed(package: str) -> bool:
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                          text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


def dpkg(*arguments):
    """dpkg, waiting a while for a lock held by another installation on the machine."""
    deadline = time.monotonic() + 120
    while True:
        done = subprocess.run(["dpkg", *arguments], capture_output=True, text=True)
        if done.returncode == 0 or "lock" not in done.stderr or time.monotonic() > deadline:
            return done
        time.sleep(2)


def exists(kind, name) -> bool:
    try:
        (pwd.getpwnam if kind == "user" else grp.getgrnam)(name)
        return True
    except KeyError:
        return False


def field(deb: Path, name: str) -> str:
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True,
                          text=True).stdout.strip()


class Packages(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root")
        for tool in ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "cpack"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing (./dev setup installs dpkg-dev)")
        present = [p for p in PACKAGES if installed(p)]
        if present:
            self.skipTest(f"already installed, not the test's to remove: {', '.join(present)}")
        self.root = support.scratch("dv-packages-")
        self.users_before = {n: exists("user", n) for n in USERS}
        self.groups_before = {n: exists("group", n) for n in USERS}
        self.places_before = {p: os.path.exists(p) for p in MADE_BY_INSTALLING}

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def build_packages(self):
        done = subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B",
                               str(self.root)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = {field(p, "Package"): p for p in self.root.glob("*.deb")}
        self.assertEqual(sorted(debs), sorted(PACKAGES))
        return debs

    def check_control_fields(self, debs):
        version = field(debs["dialvane"], "Version")
        self.assertRegex(version, r"^\d+(\.\d+)*-1$")
        depends = {name: field(deb, "Depends") for name, deb in debs.items()}
        for name, deb in debs.items():
            with self.subTest(package=name):
                self.assertEqual(field(deb, "Version"), version)
                self.assertEqual(field(deb, "Architecture"), "amd64" if os.uname().machine ==
                                 "x86_64" else field(deb, "Architecture"))
                self.assertTrue(field(deb, "Maintainer"))
                self.assertTrue(field(deb, "Section"))
                self.assertTrue(field(deb, "Description"))
                self.assertIn("libc6", depends[name])  # dpkg-shlibdeps ran
        # What each program loads at run time, and nothing of the others.
        self.assertIn("libqt6widgets6", depends["dialvane"])
        for loaded in ("libqt6sql6-ibase", "firebird3.0-server-core", "libcurl4", "libfbclient2"):
            self.assertIn(loaded, depends["tarnwick"])
        for foreign in ("firebird", "libqt6sql6-ibase", "libcurl"):
            self.assertNotIn(foreign, depends["dialvane"])
        for foreign in ("libqt6", "firebird", "libcurl", "libfbclient"):
            self.assertNotIn(foreign, depends["dialvane-tarnwick-tools"])
        self.assertEqual(
            subprocess.run(["dpkg-deb", "-I", str(debs["tarnwick"]), "conffiles"],
                           capture_output=True, text=True).stdout.split(),
            ["/etc/logrotate.d/tarnwick"])
        return version.rsplit("-", 1)[0]

    def run_program(self, program, option):
        """The installed program with `option`, where it can harm nothing: a scratch
        folder as its working folder, home, agent folder and link folder."""
        place = self.root / "run" / program / option.strip("-")
        place.mkdir(parents=True)
        environment = dict(os.environ, HOME=str(place), TARNWICK_HOME=str(place),
                           XDG_CONFIG_HOME=str(place), VELMORA_LINK_DIR=str(place / "link"))
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        try:
            return subprocess.run([f"/usr/bin/{program}", option], cwd=place, env=environment,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors="replace", timeout=20)
        except subprocess.TimeoutExpired as expired:
            return subprocess.CompletedProcess(expired.cmd, "timed out", expired.stdout or "",
                                               expired.stderr or "")

    def check_installed(self):
        self.assertIn("dialout", [g.gr_name for g in grp.getgrall() if "dialvane" in g.gr_mem])
        self.assertTrue(exists("user", "tarnwick"))
        config = Path("/etc/dialvane/dialvane.ini")
        self.assertEqual(config.owner(), "dialvane")
        self.assertEqual(config.read_text(), Path("/usr/share/dialvane/dialvane.ini").read_text())
        for unit in ("dialvane", "tarnwick"):
            text = Path(f"/usr/lib/systemd/system/{unit}.service").read_text()
            self.assertIn(f"/usr/bin/{unit}", text)

    def check_programs(self, version):
        """Every program's --version and --help; all failures together."""
        failures = []
        for package, programs in PACKAGES.items():
            for program in programs:
                done = self.run_program(program, "--version")
                if done.returncode != 0 or version not in done.stdout:
                    failures.append(f"{program} --version: exit {done.returncode}, "
                                    f"output {done.stdout[:200]!r} {done.stderr[:200]!r}")
                done = self.run_program(program, "--help")
                if done.returncode != 0 or program not in done.stdout:
                    failures.append(f"{program} --help: exit {done.returncode}, "
                                    f"output {done.stdout[:200]!r} {done.stderr[:200]!r}")
        return failures

    def remove_all(self):
        done = dpkg("--purge", *PACKAGES)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in USERS:
            if not self.users_before[name] and exists("user", name):
                subprocess.run(["userdel", name], check=True)
            if not self.groups_before[name] and exists("group", name):
                subprocess.run(["groupdel", name], check=True)

    def test_install_run_and_purge(self):
        debs = self.build_packages()
        version = self.check_control_fields(debs)
        done = dpkg("-i", *[str(d) for d in debs.values()])
        try:
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.check_installed()
            failures = self.check_programs(version)
        finally:
            self.remove_all()
        for package, programs in PACKAGES.items():
            self.assertFalse(installed(package), package)
            for program in programs:
                self.assertFalse(os.path.exists(f"/usr/bin/{program}"), program)
        self.assertFalse(os.path.exists("/etc/logrotate.d/tarnwick"))
        self.assertEqual({p: os.path.exists(p) for p in MADE_BY_INSTALLING}, self.places_before)
        self.assertEqual({n: exists("user", n) for n in USERS}, self.users_before)
        self.assertEqual({n: exists("group", n) for n in USERS}, self.groups_before)
        self.assertEqual(failures, [], "\n".join(failures))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
