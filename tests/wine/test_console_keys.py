"""The ESC key of the Windows programs, pressed in wine's console window.

Each case runs a batch file in wine's console window (wineconsole, cmd) on
an X server of its own (Xvfb) and sends the key to that window with xdotool.
The program's console output goes to a file ("> log.txt" in the batch file),
so the log holds the program's own bytes.  The big file is sparse: its pass
lasts seconds, long enough for the key to arrive after the small file's
result line, and no longer once ESC stops it."""
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
from harness import WorkDir, read, write  # noqa: E402

WINE = os.environ.get("WINE", "wine")
TOOLS = ("Xvfb", "xdotool", "xwininfo")
# With every processor LumoSFV reads it at well over 10 GB/s: 64 GiB keep it
# going for seconds.
BIG_SIZE = 64 << 30
SMALL = b"abc"
# ESC is sent up to this many times, each after this long without effect.
PRESSES = 10
PRESS_SECONDS = 1.0
# Bounds of every wait; the cases take about a second each.
START_SECONDS = 30
RUN_SECONDS = 60
POLL_SECONDS = 0.02
PR_SET_CHILD_SUBREAPER = 36


def line(text):
    return text.encode() + b" " * max(0, 79 - len(text)) + b"\r\n"


def without_big_dots(log):
    """The log without the big file's dots, whose number depends on when the
    key arrived."""
    return re.sub(rb"\n\.+\rbig\.bin ", b"\n\rbig.bin ", log)


def windows_path(path):
    # wine's drive Z: is the root of the file system.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, probe, seconds):
    """Polls probe() until it returns something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(POLL_SECONDS)


def read_if_there(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def children():
    """Process ids whose parent is this process."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # the command name in parentheses may hold blanks
        if int(stat.rsplit(")", 1)[1].split()[1]) == me:
            found.append(int(entry))
    return found


# The prefix's own services, which wine starts (again) for whichever program
# needs them first, and so now and then as descendants of a case: ending one
# of them makes every later program start wait about ten seconds for it.
SERVICES = ("services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe")


def is_service(pid):
    """Whether the process is one of the prefix's services, or the session's
    default desktop (explorer.exe /desktop, without a name of its own)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        return False
    program = argv[0].decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
    if program in SERVICES:
        return True
    return program == "explorer.exe" and argv[1:2] == [b"/desktop"] and not any(argv[2:])


MISSING = [tool for tool in TOOLS if not shutil.which(tool)]
SCREEN = os.environ.get("LUMO_CONSOLE_SCREEN", "")


class ConsoleWindowCase(unittest.TestCase):
    """Cases in wine's console window on an X server of their own (Xvfb)."""

    @classmethod
    def setUpClass(cls):
        # wine starts every Windows process detached from its parent (a double
        # fork): as the subreaper of its descendants this process gets them
        # all as children, so that each one can be ended by its id.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        # Xvfb takes a free display and writes its number once it accepts
        # connections.
        ready_r, ready_w = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_w), "-nolisten", "tcp"],
                                    pass_fds=(ready_w,), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(ready_w)
        try:
            number = b""
            deadline = time.monotonic() + START_SECONDS
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([ready_r], [], [], left)[0]:
                    raise AssertionError("Xvfb did not start")
                chunk = os.read(ready_r, 16)
                if not chunk:
                    raise AssertionError("Xvfb ended at start")
                number += chunk
        except BaseException:
            cls.xvfb.kill()
            cls.xvfb.wait()
            raise
        finally:
            os.close(ready_r)
        cls.env = dict(os.environ, DISPLAY=":" + number.decode().strip())

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.kill()
        cls.xvfb.wait()

    def end_processes(self, launcher):
        """Ends what the case started, by id: the launcher and every Windows
        process that wine started for it (children of this process by now),
        Xvfb and the prefix's services excepted."""
        launcher.kill()
        launcher.wait()
        for _ in range(10):
            pids = [pid for pid in children() if pid != self.xvfb.pid and not is_service(pid)]
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in pids:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass
        else:
            self.fail("processes of the case outlived it")
        # The next case must not find this case's window.
        wait_for("the console window to close", lambda: not self.console_windows(), START_SECONDS)

    def console_windows(self):
        """The ids of wine's console windows on the display."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=START_SECONDS).stdout
        # 0xa00001 "C:\windows\system32\cmd.exe": ("conhost.exe" "conhost.exe")  657x400+4+23  +4+23
        return [m.group(1).decode() for m in re.finditer(rb'^\s*(0x[0-9a-f]+) "([^"\n]*)": \("conhost\.exe" ', tree, re.M)
                if m.group(2) != b"Default IME"]

    def console_window(self):
        """The id of wine's console window, once it is there."""
        return wait_for("the console window", self.console_windows, START_SECONDS)[0]

    def start_batch(self, d, steps):
        """Starts run.bat, made of `steps`, in a console window of its own
        in the folder `d`; returns the launcher to end with end_processes."""
        write(d, "run.bat", "\r\n".join(steps) + "\r\n")
        # A desktop of its own: the wine session's default desktop may be up
        # for other tests already, without a display, and the key state is
        # kept per desktop.  A desktop named "root" is no virtual desktop
        # window: the console window is a top-level window of the X server.
        return subprocess.Popen([WINE, "explorer", "/desktop=root,800x600", "wineconsole", "cmd", "/c", "run.bat"],
                                cwd=d, env=self.env, start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(harness.UNDER_RUNNER and harness.EXE_SUFFIX == ".exe", "the Windows build under wine")
@unittest.skipIf(MISSING, f"missing: {' '.join(MISSING)}")
class EscapeInTheConsoleWindow(ConsoleWindowCase):
    def press_escape(self, window):
        self.press(window, "Escape")

    def press(self, window, key):
        subprocess.run(["xdotool", "key", "--window", window, key], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=START_SECONDS, check=True)

    def run_with_escape(self, d, program, args, small_line, typed_ahead, typed_during=None):
        """Runs the program in the console window and presses ESC once its
        result line for the small file is in the log.  With `typed_ahead`,
        ESC is pressed (and released) before the program starts: the batch
        file waits for that key with "pause" and starts the program after it.
        With `typed_during` (an xdotool key name), that key is pressed before
        ESC, and the key presses left in the console's input after the run
        are written to input.txt.  Returns the log and the program's exit
        status."""
        steps = ["@echo off"]
        if typed_ahead:
            steps += ["echo waiting> waiting.txt", "pause > nul"]
        steps.append(f'"{windows_path(harness.program(program))}" {" ".join(args)} > log.txt')
        if typed_during:
            steps += ["set RC=%ERRORLEVEL%", f'"{windows_path(SCREEN)}" input input.txt', "> status.txt echo %RC%"]
        else:
            steps.append("> status.txt echo %ERRORLEVEL%")
        launcher = self.start_batch(d, steps)
        try:
            window = self.console_window()
            if typed_ahead:
                wait_for("the pause before the run", lambda: os.path.exists(os.path.join(d, "waiting.txt")),
                         START_SECONDS)
                self.press_escape(window)
            log_path = os.path.join(d, "log.txt")
            # (or the end of a run that did not get so far)
            shown = wait_for("the small file's result line",
                             lambda: re.search(re.escape(small_line) + b"|Task Completed", read_if_there(log_path)),
                             START_SECONDS)
            if shown.group(0) == small_line:
                # Under load wine may give the new window the keyboard a
                # little after it shows, and a key sent before then is lost
                # on the way: the key is sent again until the run has taken
                # one (its SKIP line) or has ended.
                if typed_during:
                    self.press(window, typed_during)
                for _ in range(PRESSES):
                    self.press_escape(window)
                    try:
                        wait_for("the key taken", lambda: b" - SKIP" in read_if_there(log_path)
                                 or os.path.exists(os.path.join(d, "status.txt")), PRESS_SECONDS)
                        break
                    except AssertionError:
                        continue
            status = wait_for("the end of the run",
                              lambda: re.fullmatch(rb"(-?\d+) ?\r\n", read_if_there(os.path.join(d, "status.txt"))),
                              RUN_SECONDS)
            return read(d, "log.txt"), int(status.group(1))
        finally:
            self.end_processes(launcher)

    CASES = (
        # program, listing kind, digest of SMALL, typed ahead in the create run, in the verify run
        ("LumoMD5", "MD5", "900150983cd24fb0d6963f7d28e17f72", False, True),
        ("LumoSFV", "SFV", "%08X" % zlib.crc32(SMALL), True, False),
    )

    def test_esc_in_the_create_run_keeps_the_finished_entries(self):
        for program, kind, digest, typed_ahead, _ in self.CASES:
            with self.subTest(program=program, typed_ahead=typed_ahead), WorkDir() as d:
                write(d, "a.txt", SMALL)
                with open(os.path.join(d, "big.bin"), "wb") as f:
                    f.truncate(BIG_SIZE)
                listing = "CHECK.MD5" if kind == "MD5" else "CRC.SFV"
                small = line(f"a.txt {digest}")
                log, status = self.run_with_escape(d, program, ["a.txt", "big.bin"], small, typed_ahead)
                self.assertEqual(status, 0)
                self.assertEqual(without_big_dots(log), f"Creating {kind}-file '{listing}'\r\n....\r".encode() + small
                                 + b"\r" + line("big.bin - SKIP") + b"Task Completed\r\n")
                lines = read(d, listing).split(b"\r\n")
                entry = f"{digest} *a.txt" if kind == "MD5" else f"a.txt {digest}"
                self.assertEqual([l for l in lines if l and not l.startswith(b";")], [entry.encode()])
                # the comment lines name both files
                self.assertEqual([l.rsplit(b" ", 1)[1] for l in lines if re.match(rb";\s+\d+ ", l)],
                                 [b"a.txt", b"big.bin"])

    def test_esc_in_the_verify_run_skips_the_file_and_ends_the_run(self):
        for program, kind, digest, _, typed_ahead in self.CASES:
            with self.subTest(program=program, typed_ahead=typed_ahead), WorkDir() as d:
                write(d, "a.txt", SMALL)
                with open(os.path.join(d, "big.bin"), "wb") as f:
                    f.truncate(BIG_SIZE)
                listing = "l." + kind.lower()
                if kind == "MD5":
                    text = f"{digest} *a.txt\n{'0' * 32} *big.bin\n{digest} *a.txt\n"
                else:
                    text = f"a.txt {digest}\nbig.bin 00000000\na.txt {digest}\n"
                write(d, listing, text)
                small = line("a.txt - OK")
                log, status = self.run_with_escape(d, program, [listing], small, typed_ahead)
                self.assertEqual(status, 0)
                # the third entry is never checked
                self.assertEqual(without_big_dots(log), f"Checking {kind}-file: '{listing}'\r\n....\r".encode() + small
                                 + b"\r" + line("big.bin - SKIP") + b"Task Completed\r\n")
                self.assertEqual(read(d, listing), text.encode())

    @unittest.skipUnless(SCREEN and os.path.exists(SCREEN), "console_screen.exe is not built")
    def test_esc_that_stops_a_run_is_taken_out_of_the_console_input_and_other_keys_stay(self):
        for program, kind, digest, _, _ in self.CASES:
            with self.subTest(program=program), WorkDir() as d:
                write(d, "a.txt", SMALL)
                with open(os.path.join(d, "big.bin"), "wb") as f:
                    f.truncate(BIG_SIZE)
                small = line(f"a.txt {digest}")
                log, status = self.run_with_escape(d, program, ["a.txt", "big.bin"], small, False, typed_during="x")
                self.assertEqual(status, 0)
                self.assertIn(b"\r" + line("big.bin - SKIP"), log)
                # virtual key and character of each press left: 'x' alone
                self.assertEqual(read(d, "input.txt"), b"88 120\n")


if __name__ == "__main__":
    unittest.main()
