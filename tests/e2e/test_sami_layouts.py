"""SAMI layouts that cuevert's reader does not take, and what comes of each:
the table in the README and in cuevert(1) says the same."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import UNDER_RUNNER, WorkDir, read, run, write  # noqa: E402

ENV = {} if UNDER_RUNNER else {"LC_ALL": "C.UTF-8"}


def sami(*body):
    return "\r\n".join(("<SAMI><BODY>",) + body + ("</BODY></SAMI>", "")).encode("ascii")


def cue(number, start, end, *lines):
    return ("%d\r\n%s --> %s\r\n" % (number, start, end) + "".join(line + "\r\n" for line in lines) + "\r\n").encode("ascii")


CASES = [
    # Text on the same line as the sync tag: the time is taken, the text is not.
    ("text on the sync line",
     sami("<SYNC Start=1000><P Class=ENCC>Hello", "<SYNC Start=3000><P Class=ENCC>&nbsp;"),
     b""),
    # <SYNC ID=... Start=...> is no sync line: before any sync line such
    # lines are header, after one they are lone tags and add nothing.
    ("SYNC ID before Start",
     sami("<SYNC ID=1 Start=1000>", "<P Class=ENCC>Hello", "<SYNC ID=2 Start=3000>", "<P Class=ENCC>&nbsp;"),
     b""),
    ("SYNC ID after a sync line",
     sami("<SYNC Start=500>", "<P Class=ENCC>One", "<SYNC ID=2 Start=3000>", "<P Class=ENCC>Two"),
     cue(1, "00:00:00,500", "00:00:03,500", "One", "Two")),
    # A quoted Start value reads as 0.
    ("quoted Start",
     sami('<SYNC Start="1000">', "<P Class=ENCC>Hello", '<SYNC Start="3000">', "<P Class=ENCC>&nbsp;"),
     cue(1, "00:00:00,000", "00:00:00,000", "Hello")),
    # Two languages under one sync line: one cue holding both.
    ("two languages",
     sami("<SYNC Start=1000>", "<P Class=ENCC>Hello", "<P Class=FRCC>Bonjour",
          "<SYNC Start=3000>", "<P Class=ENCC>&nbsp;"),
     cue(1, "00:00:01,000", "00:00:03,000", "Hello", "Bonjour")),
]
PLAIN = sami("<SYNC Start=1000>", "<P Class=ENCC>Hello", "<SYNC Start=3000>", "<P Class=ENCC>&nbsp;")
CASES += [
    # No sync line is found in UTF-16 text, and CR-only line ends make the
    # whole file one line: no cue in either.
    ("UTF-16 with a byte-order mark", PLAIN.decode("ascii").encode("utf-16"), b""),
    ("UTF-16LE", PLAIN.decode("ascii").encode("utf-16-le"), b""),
    ("CR-only line ends", PLAIN.replace(b"\r\n", b"\r"), b""),
    # The same file in the layout that is taken, for comparison.
    ("the layout that is taken", PLAIN, cue(1, "00:00:01,000", "00:00:03,000", "Hello")),
]


class LayoutsNotTaken(unittest.TestCase):
    def test_layouts(self):
        for name, data, expected in CASES:
            with self.subTest(layout=name), WorkDir() as d:
                write(d, "in.smi", data)
                _, status, _ = run("cuevert", ["in.smi", "out.srt"], d, env=ENV)
                self.assertEqual(status, 0)
                self.assertEqual(read(d, "out.srt"), expected)


if __name__ == "__main__":
    unittest.main()
