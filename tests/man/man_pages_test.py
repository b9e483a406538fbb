#!/usr/bin/env python3
"""The manual pages as a reader meets them: each program's page is there, renders
without a warning, carries the program's name, section and version, the sections
its include file adds, and every option its --help lists, so a page never falls
behind the program it describes.

    man_pages_test.py --man-dir DIR --bin-dir DIR
"""
import argparse
import re
import subprocess
import sys
import unittest
from pathlib import Path

PAGES = {
    "dialvane": "8",
    "tarnwick": "8",
    "modem-sim": "1",
    "monitor-sim": "1",
    "opc-sim": "1",
    "hex-check": "1",
}
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"]
# An option as --help lists it: "  -h, --help ..." or "      --config FILE ...".
HELP_OPTION = re.compile(r"^ {1,10}(?:(-[A-Za-z]), )?(--?[A-Za-z][\w-]*)", re.M)

ARGS = None


def render(page: Path) -> subprocess.CompletedProcess:
    # Wide lines and no hyphenation, so that no option is broken across lines; -ww
    # turns every warning on.
    return subprocess.run(
        ["groff", "-man", "-Tutf8", "-ww", "-rLL=300n", "-rHY=0", "-P-cbou", str(page)],
        capture_output=True, text=True)


class ManPages(unittest.TestCase):
    def test_every_page_renders_without_warnings_and_matches_its_program(self):
        for program, section in PAGES.items():
            with self.subTest(program=program):
                page = Path(ARGS.man_dir) / f"{program}.{section}"
                self.assertTrue(page.is_file(), f"{page} was not made")
                rendered = render(page)
                self.assertEqual(rendered.returncode, 0, rendered.stderr)
                self.assertEqual(rendered.stderr, "", "groff warned")
                text = rendered.stdout

                binary = str(Path(ARGS.bin_dir) / program)
                version = subprocess.run([binary, "--version"], capture_output=True,
                                         text=True, check=True).stdout.split()[1]
                help_text = subprocess.run([binary, "--help"], capture_output=True, text=True,
                                           check=True).stdout

                title = re.search(r"(?m)^\.TH .*$", page.read_text())
                self.assertIsNotNone(title, "no .TH line")
                self.assertRegex(title.group(0), rf'^\.TH {re.escape(program.upper())} "{section}" ')
                self.assertIn(f" {version}", title.group(0), "not the program's version")
                for heading in SECTIONS:
                    self.assertRegex(text, rf"(?m)^{heading}$", f"no {heading} section")
                self.assertRegex(text, rf"(?m)^\s+{re.escape(program)} - \S",
                                 "the NAME line is not the include file's")
                options = {name for alias_and_name in HELP_OPTION.findall(help_text)
                           for name in alias_and_name if name}
                self.assertIn("--version", options)
                for option in options:
                    self.assertTrue(option in text, f"{option} of --help is not on the page")

    def test_the_check_sees_a_broken_page(self):
        # The renderer's warnings reach the check above: a page with an unknown
        # request and a broken escape must be reported.
        broken = Path(ARGS.man_dir) / "broken-page-test.7"
        broken.write_text('.TH BROKEN 7\n.SH NAME\nbroken \\- a page\n.XYZ\n\\f\n')
        try:
            rendered = render(broken)
            self.assertNotEqual(rendered.stderr, "")
        finally:
            broken.unlink()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--man-dir", required=True)
    parser.add_argument("--bin-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
