"""Ctrl-C during a create run, in wine's console window: an earlier listing
stays byte for byte, and where there was none the entries finished so far
land; no temporary file is left.  The run is held in the pass of a large
sparse file while the key comes.  (wine 8 hands Ctrl-C alone to the
programs' console handler: Ctrl-Break and closing the window reach no
handler there, so only Ctrl-C is tried.)"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
import test_console_keys as window  # noqa: E402
from harness import WorkDir, read, write  # noqa: E402

SMALL = b"abc"
SMALL_MD5 = "900150983cd24fb0d6963f7d28e17f72"
EARLIER = b"; an earlier listing\r\nd41d8cd98f00b204e9800998ecf8427e *gone.txt\r\n"


def program_running(name):
    """Whether a process of this session runs the program `name`."""
    for pid in window.children():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if name.encode() in f.read():
                    return True
        except OSError:
            continue
    return False


@unittest.skipUnless(harness.UNDER_RUNNER and harness.EXE_SUFFIX == ".exe", "the Windows build under wine")
@unittest.skipIf(window.MISSING, f"missing: {' '.join(window.MISSING)}")
class InterruptInTheConsoleWindow(window.ConsoleWindowCase):
    def press_ctrl_c(self, win):
        # The window goes with the run: a key sent after that fails.
        subprocess.run(["xdotool", "key", "--window", win, "ctrl+c"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=window.START_SECONDS)

    def test_ctrl_c_keeps_an_earlier_listing_and_lands_a_first_one(self):
        small_line = window.line(f"a.txt {SMALL_MD5}")
        for earlier in (True, False):
            with self.subTest(earlier=earlier), WorkDir() as d:
                write(d, "a.txt", SMALL)
                with open(os.path.join(d, "big.bin"), "wb") as f:
                    f.truncate(window.BIG_SIZE)
                if earlier:
                    write(d, "l.md5", EARLIER)
                exe = window.windows_path(harness.program("LumoMD5"))
                launcher = self.start_batch(d, ["@echo off", f'"{exe}" a.txt big.bin l.md5 > log.txt'])
                try:
                    win = self.console_window()
                    log_path = os.path.join(d, "log.txt")
                    window.wait_for("the small file's result line",
                                    lambda: small_line in window.read_if_there(log_path), window.START_SECONDS)
                    # Sent again until the run has ended: under load a key
                    # sent to a new window may be lost on the way.
                    for _ in range(window.PRESSES):
                        self.press_ctrl_c(win)
                        try:
                            window.wait_for("the end of the run", lambda: not program_running("LumoMD5.exe"),
                                            window.PRESS_SECONDS)
                            break
                        except AssertionError:
                            continue
                    window.wait_for("the end of the run", lambda: not program_running("LumoMD5.exe"),
                                    window.RUN_SECONDS)
                finally:
                    self.end_processes(launcher)
                log = read(d, "log.txt")
                self.assertNotIn(b"Task Completed", log)
                self.assertNotIn(b"SKIP", log)
                if earlier:
                    self.assertEqual(read(d, "l.md5"), EARLIER)
                else:
                    entries = [l for l in read(d, "l.md5").split(b"\r\n") if l and not l.startswith(b";")]
                    self.assertEqual(entries, [f"{SMALL_MD5} *a.txt".encode()])
                self.assertEqual([n for n in os.listdir(d) if re.match(r"\.~", n)], [])


if __name__ == "__main__":
    unittest.main()
