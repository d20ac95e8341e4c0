"""What wine's console window shows of the checksum programs: names by
their characters (the console's OEM code page is not the ANSI one in which
names arrive), BAD and MISS in red and SKIP in yellow, rows that fit a
narrow window.  A helper of the tests' own (console_screen.exe), run in the
same window after the program, reads the screen back."""
import hashlib
import os
import re
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
import test_console_keys as window  # noqa: E402
from harness import WorkDir, write  # noqa: E402

SCREEN = os.environ.get("LUMO_CONSOLE_SCREEN", "")
FILM = "Фильм.avi"  # in code page 1251: D4 E8 EB FC EC


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


@unittest.skipUnless(harness.UNDER_RUNNER and harness.EXE_SUFFIX == ".exe", "the Windows build under wine")
@unittest.skipIf(window.MISSING, f"missing: {' '.join(window.MISSING)}")
@unittest.skipUnless(SCREEN and os.path.exists(SCREEN), "console_screen.exe is not built")
class ConsoleScreen(window.ConsoleWindowCase):
    def screen(self, d, program, args, width=None, env=()):
        """Runs the program in a fresh console window; returns the rows of
        the screen as (text, colours) and the exit status."""
        steps = ["@echo off", "set NO_COLOR=", "set TERM="] + [f"set {k}={v}" for k, v in env]
        if width:
            steps.append(f'"{window.windows_path(SCREEN)}" width {width}')
        steps += ["cls", f'"{window.windows_path(harness.program(program))}" {" ".join(args)}',
                  "> status.txt echo %ERRORLEVEL%", f'"{window.windows_path(SCREEN)}" read screen.txt',
                  "echo done> done.txt"]
        for left in ("done.txt", "screen.txt", "status.txt"):
            if os.path.exists(os.path.join(d, left)):
                os.remove(os.path.join(d, left))
        launcher = self.start_batch(d, steps)
        try:
            window.wait_for("the end of the batch file", lambda: os.path.exists(os.path.join(d, "done.txt")),
                            window.RUN_SECONDS)
        finally:
            self.end_processes(launcher)
        with open(os.path.join(d, "screen.txt"), "rb") as f:
            rows = f.read().decode("utf-8").split("\n")[:-1]
        with open(os.path.join(d, "status.txt"), "rb") as f:
            status = int(re.match(rb"(-?\d+)", f.read()).group(1))
        shown = [(rows[i], rows[i + 1]) for i in range(0, len(rows), 2)]
        while shown and not shown[-1][0]:
            shown.pop()
        return shown, status

    def test_names_by_their_characters_and_verdicts_in_colour(self):
        with WorkDir() as d:
            write(d, FILM, b"film")
            write(d, "bad.bin", b"changed")
            listing = (f"{md5_hex(b'film')} *".encode() + FILM.encode("cp1251") + b"\r\n"
                       + f"{md5_hex(b'old')} *bad.bin\r\n{md5_hex(b'')} *gone\x1b[2K\x07\r\n".encode())
            write(d, "l.md5", listing)
            rows, status = self.screen(d, "LumoMD5", ["l.md5"])
            self.assertEqual(status, 0)
            texts = [text for text, _ in rows]
            bad = f"bad.bin - BAD (MD5 is {md5_hex(b'changed')}, Need {md5_hex(b'old')})"
            # (the BAD line is longer than the window's 80 columns)
            self.assertEqual(texts, ["Checking MD5-file: 'l.md5'", f"{FILM} - OK", bad[:80], bad[80:],
                                     "gone?[2K? - MISS", "Task Completed"])
            colours = [marks for _, marks in rows]
            self.assertEqual(colours[1], "." * len(f"{FILM} - OK"))
            self.assertEqual(colours[2] + colours[3], "." * len("bad.bin - ") + "R" * (len(bad) - len("bad.bin - ")))
            self.assertEqual(colours[4], "." * len("gone?[2K? - ") + "RRRR")
            # the create run's line and its listing's bytes
            rows, status = self.screen(d, "LumoMD5", ["*.avi", "n.md5"], env=[("NO_COLOR", "1")])
            self.assertEqual(status, 0)
            self.assertEqual([text for text, _ in rows],
                             ["Creating MD5-file 'n.md5'", f"{FILM} {md5_hex(b'film')}", "Task Completed"])
            with open(os.path.join(d, "n.md5"), "rb") as f:
                self.assertIn(f"{md5_hex(b'film')} *".encode() + FILM.encode("cp1251") + b"\r\n", f.read())
            self.assertEqual(set("".join(marks for _, marks in rows)), {"."})

    def test_rows_fit_a_narrow_window(self):
        """79 dots would wrap in 40 columns, and the carriage return would go
        back to the start of the second row only."""
        with WorkDir() as d:
            write(d, "a.bin", bytes(100000))
            write(d, "l.sfv", "a.bin %08X\r\n" % zlib.crc32(bytes(100000)))
            rows, status = self.screen(d, "LumoSFV", ["l.sfv"], width=40)
            self.assertEqual(status, 0)
            self.assertEqual([text for text, _ in rows], ["Checking SFV-file: 'l.sfv'", "a.bin - OK", "Task Completed"])


if __name__ == "__main__":
    unittest.main()
