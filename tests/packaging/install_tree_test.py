#!/usr/bin/env python3
"""`cmake --install` into a temporary DESTDIR: exactly the files each part should put in
its FHS place and nothing else, programs executable and the rest not, and the files
that depend on the prefix (the units' program paths, the logrotate folder) made for the
prefix of the installation, not for the one the build was configured with.

    install_tree_test.py BUILD_DIR SOURCE_DIR
"""
import shutil
import stat
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import packaging_support as support  # noqa: E402

BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
SOURCE = Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
PARTS = ["dialvane", "tarnwick", "tools"]


class InstallTree(unittest.TestCase):
    def setUp(self):
        self.root = support.scratch("dv-install-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def expected(self, prefix: str, sysconf: str, parts=PARTS):
        files = []
        for part in parts:
            for f in support.expected_files(SOURCE, BUILD, part, sysconf):
                files.append(f if f.startswith(sysconf + "/") else prefix.strip("/") + "/" + f)
        return sorted(files)

    def test_each_file_in_its_place_and_nothing_else(self):
        support.install(BUILD, "/usr", self.root)
        self.assertEqual(support.tree(self.root), self.expected("/usr", "etc"))
        for path in support.tree(self.root):
            mode = (self.root / path).stat().st_mode
            executable = path.startswith("usr/bin/")
            with self.subTest(path=path):
                self.assertEqual(stat.S_IMODE(mode), 0o755 if executable else 0o644)

    def test_each_part_alone_installs_only_its_own_files(self):
        for part in PARTS:
            with self.subTest(part=part):
                root = self.root / part
                support.install(BUILD, "/usr", root, component=part)
                self.assertEqual(support.tree(root), self.expected("/usr", "etc", [part]))

    def test_the_units_and_the_logrotate_file_follow_the_prefix_of_the_installation(self):
        # GNUInstallDirs' places for the configuration folder: /usr keeps it in /etc, a
        # prefix under /opt in /etc/opt/..., any other in the prefix.
        cases = [("/usr", "etc"), ("/opt/dialvane", "etc/opt/dialvane"),
                 ("/usr/local", "usr/local/etc")]
        for prefix, sysconf in cases:
            with self.subTest(prefix=prefix):
                root = self.root / sysconf.replace("/", "_")
                support.install(BUILD, prefix, root)
                self.assertTrue((root / sysconf / "logrotate.d" / "tarnwick").is_file(),
                                support.tree(root))
                for part in ("dialvane", "tarnwick"):
                    unit = support.Unit(root / prefix.strip("/") / "lib/systemd/system" /
                                        f"{part}.service")
                    program = support.split_words(unit.one("ExecStart"))
                    if part == "dialvane":  # through sh, for its command fifo
                        self.assertEqual(program[:2], ["/bin/sh", "-c"])
                        program = support.split_words(program[2])[1:]
                    self.assertEqual(program[0], f"{prefix}/bin/{part}")
                    self.assertIn(f"file:{prefix}/share/doc/{part}/README.md",
                                  unit.one("Documentation", "Unit"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
