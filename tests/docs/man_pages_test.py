#!/usr/bin/python3
"""Both manual pages name the release: the version and the month of the
changelog's top entry, the same on the page written by hand (tarnvik) and on
the one help2man makes (tarnvikctl).

    man_pages_test.py tarnvik.1 tarnvikctl.1 changelog
"""
import email.utils
import re
import shlex
import sys
import unittest

PAGES = {}
CHANGELOG = ""


def title_line(path):
    """The .TH line's fields: name, section, date, source, manual."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(".TH "):
                return shlex.split(line[4:])
    raise AssertionError(f"{path} has no .TH line")


def release():
    """The top entry's version and its date as a manual page gives it."""
    with open(CHANGELOG, encoding="utf-8") as f:
        text = f.read()
    version = re.match(r"tarnvik \(([^)]+)\)", text).group(1)
    stamp = re.search(r"^ -- .*?  (.+)$", text, re.M).group(1)
    when = email.utils.parsedate_to_datetime(stamp)
    months = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
              "October", "November", "December"]
    return version, f"{months[when.month - 1]} {when.year}"


class ManPages(unittest.TestCase):
    def test_each_page_names_the_release(self):
        version, month = release()
        for program, path in PAGES.items():
            with self.subTest(program=program):
                fields = title_line(path)
                self.assertEqual(fields[0], program.upper())
                self.assertEqual(fields[2], month)
                self.assertEqual(fields[3], f"{program} {version}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit("usage: man_pages_test.py tarnvik.1 tarnvikctl.1 changelog")
    PAGES = {"tarnvik": sys.argv[1], "tarnvikctl": sys.argv[2]}
    CHANGELOG = sys.argv[3]
    unittest.main(argv=sys.argv[:1])
