"""The ESC key and the terminal, through a pseudo-terminal (Linux only).

In the verify runs a FIFO named by the listing stands in for a data file so
that the test decides when the pass reaches its progress moments: the FIFO
has size 0, so every byte read is a moment, and the pass waits for each byte
the test writes.  A create run collects plain files alone; there a large
sparse file keeps the pass going for seconds, and the test acts once its
first dot is seen."""
import hashlib
import os
import pty
import re
import select
import signal
import subprocess
import sys
import termios
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import WorkDir, read, write  # noqa: E402

ESC = b"\x1b"
# A pass over it takes seconds, its first dot comes after 1/79 of that.
BIG_SIZE = 8 << 30


def line(text):
    return text + " " * max(0, 79 - len(text)) + "\n"


def make_sparse(d, name, size):
    with open(os.path.join(d, name), "wb") as f:
        f.truncate(size)


@unittest.skipIf(harness.UNDER_RUNNER, "needs a key press")
class EscapeKey(unittest.TestCase):
    def start(self, d, program, args, typed_ahead=b"", fifo=True):
        """Starts the program with a terminal as standard input and output
        (the key is watched only there) and, with `fifo`, a FIFO named 'pipe'
        whose write end the test holds (open before the program starts, so
        that nothing waits for a writer).  `typed_ahead` is in the terminal's
        input before the program starts."""
        self.master, slave = pty.openpty()
        self.slave_path = os.ttyname(slave)
        self.saved = termios.tcgetattr(slave)
        if typed_ahead:
            os.write(self.master, typed_ahead)
            time.sleep(0.1)
            # what the terminal echoed of it
            while select.select([self.master], [], [], 0)[0]:
                os.read(self.master, 65536)
        self.writer = None
        if fifo:
            path = os.path.join(d, "pipe")
            os.mkfifo(path)
            self.writer = os.open(path, os.O_RDWR)
        proc = subprocess.Popen([harness.program(program)] + args, cwd=d, stdin=slave, stdout=slave,
                                stderr=subprocess.PIPE, env=dict(os.environ, NO_COLOR="1"),
                                preexec_fn=harness.default_signals)
        os.close(slave)
        self.raw = b""
        return proc

    @property
    def seen(self):
        """The console's text so far, its line ends as the program wrote them."""
        return self.raw.replace(b"\r\n", b"\n")

    def read_terminal(self, timeout):
        """Reads what the terminal shows within `timeout` seconds; False once
        the program has closed its side."""
        if not select.select([self.master], [], [], timeout)[0]:
            return True
        try:
            piece = os.read(self.master, 65536)
        except OSError:  # EIO: the program has closed its side
            return False
        self.raw += piece
        return bool(piece)

    def wait_for(self, proc, pattern, timeout=60):
        """Reads the console until it matches the regular expression."""
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.seen):
            left = deadline - time.monotonic()
            if left <= 0:
                proc.kill()
                self.fail("waited in vain for %r; seen %r" % (pattern, self.seen))
            if not self.read_terminal(left):
                self.fail("output ended before %r; seen %r" % (pattern, self.seen))

    def feed(self, data, pause=0.2):
        os.write(self.writer, data)
        time.sleep(pause)

    def press(self, keys, pause=0.2):
        os.write(self.master, keys)
        time.sleep(pause)

    def finish(self, proc):
        deadline = time.monotonic() + 60
        while self.read_terminal(max(0.0, deadline - time.monotonic())) and time.monotonic() < deadline:
            pass
        _, err = proc.communicate(timeout=60)
        if self.writer is not None:
            os.close(self.writer)
        slave = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY)
        restored = termios.tcgetattr(slave)
        os.close(slave)
        os.close(self.master)
        self.assertEqual(restored, self.saved, "terminal settings not restored")
        self.assertEqual(err, b"")
        return self.seen, proc.returncode

    def test_esc_during_the_second_of_three_files_in_the_verify_run(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            write(d, "c.txt", "c")
            abc = hashlib.md5(b"abc").hexdigest()
            write(d, "l.md5", f"{abc} *a.txt\n{abc} *pipe\n{hashlib.md5(b'c').hexdigest()} *c.txt\n")
            proc = self.start(d, "LumoMD5", ["l.md5"])
            time.sleep(0.3)
            self.feed(b"xy")           # two moments, two dots
            self.press(b"\x1b[A")      # an arrow key is no ESC press
            self.feed(b"z")
            self.press(ESC)
            self.feed(b"w")            # the next moment sees ESC
            out, rc = self.finish(proc)
            self.assertEqual(rc, 0)
            self.assertEqual(out, b"Checking MD5-file: 'l.md5'\n" + b"...." + b"\r" + line("a.txt - OK").encode()
                             + b"...\r" + line("pipe - SKIP").encode() + b"Task Completed\n")

    def test_esc_during_the_second_of_three_files_in_the_create_run(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            make_sparse(d, "big.bin", BIG_SIZE)
            write(d, "c.txt", "c")
            proc = self.start(d, "LumoMD5", ["a.txt", "big.bin", "c.txt"], fifo=False)
            abc = hashlib.md5(b"abc").hexdigest()
            first = b"Creating MD5-file 'CHECK.MD5'\n....\r" + line("a.txt " + abc).encode()
            self.wait_for(proc, re.escape(first) + rb"\.")
            self.press(ESC, pause=0)
            out, rc = self.finish(proc)
            self.assertEqual(rc, 0)
            self.assertRegex(out, rb"\A" + re.escape(first) + rb"\.{1,78}\r"
                             + re.escape(line("big.bin - SKIP").encode() + b"Task Completed\n") + rb"\Z")
            lines = read(d, "CHECK.MD5").split(b"\r\n")
            self.assertEqual([l for l in lines if l and not l.startswith(b";")], [(abc + " *a.txt").encode()])
            self.assertEqual(sum(1 for l in lines if l.startswith(b"; ") and l[2:3] == b" "), 3)

    def test_esc_at_the_first_a_middle_and_the_end_of_file_moment_while_rows_behind_go_ahead(self):
        # 'pipe' (size 0: every read is a moment) is under way while the lanes
        # (started by the big file before it) digest the big files behind it;
        # ESC skips it and drops them.
        abc = hashlib.md5(b"abc").hexdigest()
        big = bytes(2 << 20)
        for where in ("first", "middle", "end"):
            for program in ("LumoMD5", "LumoSFV"):
                with self.subTest(where=where, program=program), WorkDir() as d:
                    write(d, "a.txt", big)
                    ext = ".md5" if program == "LumoMD5" else ".sfv"
                    a_digest = hashlib.md5(big).hexdigest() if ext == ".md5" else "%08X" % zlib.crc32(big)
                    entries = [f"{a_digest} *a.txt", f"{abc} *pipe"]
                    for i in range(6):
                        write(d, f"big{i}", bytes(3 << 20))
                        entries.append(f"{abc} *big{i}")
                    if ext == ".sfv":
                        entries = [f"{e.split(' *')[1]} {e.split(' *')[0][:8].upper()}" for e in entries]
                        entries[0] = f"a.txt {a_digest}"
                    write(d, "l" + ext, "\n".join(entries) + "\n")
                    proc = self.start(d, program, ["l" + ext])
                    self.wait_for(proc, re.escape(line("a.txt - OK").encode()))
                    time.sleep(0.2)
                    if where == "first":
                        self.press(ESC)
                        self.feed(b"a")
                        dots = b""
                    elif where == "middle":
                        self.feed(b"ab")
                        self.press(ESC)
                        self.feed(b"c")
                        dots = b".."
                    else:
                        self.feed(b"abc")
                        self.press(ESC)
                        os.close(self.writer)   # the read that meets the end is a moment too
                        self.writer = None
                        dots = b"..."
                    out, rc = self.finish(proc)
                    self.assertEqual(rc, 0)
                    kind = "MD5" if ext == ".md5" else "SFV"
                    a_line = b"." * 78 + b"\r" + line("a.txt - OK").encode()
                    self.assertEqual(out, f"Checking {kind}-file: 'l{ext}'\n".encode() + a_line + dots + b"\r"
                                     + line("pipe - SKIP").encode() + b"Task Completed\n")

    def test_esc_before_a_pass_is_forgotten_and_esc_in_verify_skips_the_rest(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            abc = hashlib.md5(b"abc").hexdigest()
            write(d, "l.md5", f"{abc} *a.txt\n{abc} *pipe\n{abc} *a.txt\n")
            # typed before any pass: forgotten by the first query
            proc = self.start(d, "LumoMD5", ["l.md5"], typed_ahead=ESC)
            time.sleep(0.5)
            self.feed(b"a")
            self.press(ESC)
            self.feed(b"b")
            out, rc = self.finish(proc)
            self.assertEqual(rc, 0)
            self.assertEqual(out, b"Checking MD5-file: 'l.md5'\n....\r" + line("a.txt - OK").encode()
                             + b".\r" + line("pipe - SKIP").encode() + b"Task Completed\n")

    def test_esc_while_the_listing_has_nothing_to_read_ends_the_run(self):
        # A FIFO listing before its writer comes, one whose writer sends
        # nothing, and a device that never ends: ESC ends the wait, no row is
        # checked, and the run ends as after ESC in a pass.
        abc = hashlib.md5(b"abc").hexdigest()
        for case in ("no writer", "silent writer", "device"):
            with self.subTest(case=case), WorkDir() as d:
                write(d, "a.txt", "abc")
                if case == "device":
                    os.symlink("/dev/zero", os.path.join(d, "l.md5"))
                else:
                    os.mkfifo(os.path.join(d, "l.md5"))
                proc = self.start(d, "LumoMD5", ["l.md5"], fifo=False)
                writer = None
                if case == "silent writer":
                    writer = os.open(os.path.join(d, "l.md5"), os.O_WRONLY)
                    os.write(writer, f"{abc} *a.txt\n".encode())   # a line, then silence
                self.wait_for(proc, re.escape(b"Checking MD5-file: 'l.md5'\n"))
                time.sleep(0.3)
                self.assertIsNone(proc.poll())
                self.press(ESC)
                out, rc = self.finish(proc)
                if writer is not None:
                    os.close(writer)
                self.assertEqual((out, rc), (b"Checking MD5-file: 'l.md5'\nTask Completed\n", 0))


    def test_output_past_the_terminal_leaves_the_keys_to_it(self):
        # Standard input is the terminal, standard output a pipe, a file or
        # another terminal: ESC is not watched, the terminal keeps its mode
        # and the keys stay in its input for whoever reads it next.
        abcd = hashlib.md5(b"abcd").hexdigest()
        for output in ("pipe", "file", "another terminal"):
            with self.subTest(output=output), WorkDir() as d:
                write(d, "l.md5", f"{abcd} *pipe\n")
                os.mkfifo(os.path.join(d, "pipe"))
                writer = os.open(os.path.join(d, "pipe"), os.O_RDWR)
                master, slave = pty.openpty()
                saved = termios.tcgetattr(slave)
                other_master, other_slave = pty.openpty()
                out_file = open(os.path.join(d, "out.txt"), "wb")
                stdout = {"pipe": subprocess.PIPE, "file": out_file, "another terminal": other_slave}[output]
                proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, stdin=slave, stdout=stdout,
                                        stderr=subprocess.PIPE, preexec_fn=harness.default_signals)
                os.write(writer, b"a")
                time.sleep(0.3)
                self.assertEqual(termios.tcgetattr(slave), saved)
                os.write(master, ESC + b"\n")
                time.sleep(0.2)
                os.write(writer, b"bcd")
                os.close(writer)
                piped, err = proc.communicate(timeout=60)
                out_file.close()
                shown = b""
                while select.select([other_master], [], [], 0)[0]:
                    shown += os.read(other_master, 65536)
                out = {"pipe": piped, "file": read(d, "out.txt"), "another terminal": shown.replace(b"\r\n", b"\n")}[output]
                self.assertEqual((proc.returncode, err), (0, b""))
                self.assertTrue(out.endswith(b"\r" + line("pipe - OK").encode() + b"Task Completed\n"), out)
                self.assertEqual(termios.tcgetattr(slave), saved)
                # the line typed is still there, whole
                self.assertEqual(os.read(slave, 100), ESC + b"\n")
                for fd in (master, slave, other_master, other_slave):
                    os.close(fd)

    def test_signals_during_a_pass_restore_the_terminal_and_keep_finished_entries(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with WorkDir() as d:
                write(d, "a.txt", "abc")
                make_sparse(d, "big", BIG_SIZE)
                proc = self.start(d, "LumoSFV", ["a.txt", "big"], fifo=False)
                self.wait_for(proc, re.escape(line("a.txt 352441C2").encode()) + rb"\.")
                proc.send_signal(sig)
                out, rc = self.finish(proc)
                self.assertEqual(rc, -sig)
                lines = read(d, "CRC.SFV").split(b"\r\n")
                self.assertEqual([l for l in lines if l and not l.startswith(b";")], [b"a.txt 352441C2"])


if __name__ == "__main__":
    unittest.main()
