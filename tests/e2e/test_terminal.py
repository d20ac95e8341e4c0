"""The programs in an interactive shell's job control, keys typed during a
run, output piped or redirected past the terminal, progress that reaches the
console while a read waits, and names that are no UTF-8 on a terminal (Linux
only).

Each shell runs on a pseudo-terminal of its own (its controlling terminal),
with job control.  A verify run whose listing names the FIFO 'pipe' lets the
test decide when the pass reaches its progress moments: the FIFO has size 0,
so every byte the test writes is a moment and a dot."""
import array
import fcntl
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

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import WorkDir, read, run, write  # noqa: E402
from test_checksum import run_on_terminal  # noqa: E402

ESC = b"\x1b"
CTRL_Z = b"\x1a"
CTRL_C = b"\x03"
SHELLS = {
    "bash": ["bash", "--norc", "--noprofile", "--noediting", "-i"],
    "dash": ["dash", "-i"],
}
# A shell with a line editor of its own, which shows a line's keys itself.
EDITING_BASH = ["bash", "--norc", "--noprofile", "-i"]
# Stands in for a pager started beside the program (`... | less`): it saves
# the terminal's settings once the program's first output is there, takes
# the terminal for its own keys, copies what it reads to paged.txt, and at
# the end puts back the settings it saved.
PAGER = """
import os, termios
first = os.read(0, 65536)
tty = os.open("/dev/tty", os.O_RDWR)
saved = termios.tcgetattr(tty)
mine = termios.tcgetattr(tty)
mine[3] &= ~(termios.ICANON | termios.ECHO)
termios.tcsetattr(tty, termios.TCSANOW, mine)
with open("paged.txt", "wb", buffering=0) as f:
    while first:
        f.write(first)
        first = os.read(0, 65536)
termios.tcsetattr(tty, termios.TCSANOW, saved)
"""


def line(text):
    return text + " " * max(0, 79 - len(text)) + "\n"


def wait_until(condition, what, timeout=20.0):
    """Polls `condition` until it holds; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def tiocsti_allowed():
    """Whether the kernel lets a program put keys into its terminal's input."""
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            legacy = f.read().strip() == "1"
    except OSError:
        legacy = True  # kernels before 6.2 have no such switch
    return legacy or os.geteuid() == 0


def pending_input(terminal):
    """The number of bytes in a terminal's input that a read would get."""
    count = array.array("i", [0])
    fcntl.ioctl(terminal, termios.TIOCINQ, count)
    return count[0]


class Shell:
    """An interactive shell on a pseudo-terminal, with job control."""

    def __init__(self, name, cwd, argv=None):
        env = {"PATH": os.path.abspath(harness.BIN_DIR) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
               "PS1": "$ ", "PS2": "> ", "TERM": "dumb", "HOME": cwd, "LC_ALL": "C"}
        argv = argv or SHELLS[name]
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.out = b""
        self.marks = 0
        self.slave = None
        self.command("set -m")

    def pump(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.out += data

    def type(self, keys):
        os.write(self.master, keys)

    def type_ahead(self, keys):
        """Types keys during a run in the watch mode, and waits until they
        are in the terminal's input for the program to read.  (The program
        reads its input only at a progress moment, and the callers type
        while it waits for its next read, so the input only grows here: keys
        typed before and not read yet stay counted.)"""
        if self.slave is None:
            self.slave = os.open(os.readlink("/proc/%d/fd/0" % self.pid), os.O_RDWR | os.O_NOCTTY)
        before = pending_input(self.slave)
        os.write(self.master, keys)

        wait_until(lambda: pending_input(self.slave) >= before + len(keys), "the keys in the terminal's input")

    def wait_output(self, pattern, start=0, timeout=20.0):
        """Waits until the transcript from `start` on holds `pattern`; returns
        the position behind it."""
        found = []

        def seen():
            self.pump()
            i = self.out.find(pattern, start)
            if i >= 0:
                found.append(i + len(pattern))
            return bool(found)
        try:
            wait_until(seen, repr(pattern))
        except AssertionError:
            raise AssertionError("timed out waiting for %r; transcript: %r" % (pattern, self.out))
        return found[0]

    def command(self, text):
        """Types a command line and waits until the shell has run it."""
        self.marks += 1
        start = len(self.out)
        self.type(text.encode() + b"\nprintf '@@%s@@\\n' " + str(self.marks).encode() + b"\n")
        return self.wait_output(b"@@%d@@" % self.marks, start)

    def in_watch_mode(self):
        return not termios.tcgetattr(self.master)[3] & termios.ICANON

    def children(self):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == self.pid:
                    pids.append(int(entry))
        return pids

    def close(self):
        # The programs the shell started, then the shell itself, by their ids.
        for pid in self.children():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        if self.slave is not None:
            os.close(self.slave)
        os.close(self.master)


class Pipe:
    """The FIFO 'pipe' in `d`, its write end held by the test."""

    def __init__(self, d):
        path = os.path.join(d, "pipe")
        os.mkfifo(path)
        self.writer = os.open(path, os.O_RDWR)

    def feed(self, data):
        os.write(self.writer, data)

    def close(self):
        if self.writer is not None:
            os.close(self.writer)
            self.writer = None


def dots(log):
    """Dots after the last line end of a log."""
    return log[log.rfind(b"\n") + 1:].count(b".")


def run_dots(transcript, listing=b"l.md5"):
    """The progress dots in a shell's transcript from a run's start on: the
    dots but those of the listing's name (which the shell's job messages
    repeat)."""
    return transcript.replace(listing, b"").count(b".")


def on_terminal(text):
    """A text as a terminal shows it: every line end with its carriage return."""
    return text.replace(b"\n", b"\r\n")


# ThreadSanitizer's own signal handling keeps a stop signal raised in the
# program's handler from stopping it (also on one processor): the cases that
# stop a run cannot run against that build.
stops_a_run = unittest.skipIf(harness.UNDER_TSAN, "ThreadSanitizer keeps a run from stopping itself")


@unittest.skipIf(harness.UNDER_RUNNER, "needs a terminal with job control")
class JobControl(unittest.TestCase):
    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for f in reversed(self.cleanups):
            f()

    def shell(self, name, d, argv=None):
        sh = Shell(name, d, argv)
        self.cleanups.append(sh.close)
        return sh

    def pipe(self, d):
        p = Pipe(d)
        self.cleanups.append(p.close)
        return p

    def wait_log(self, d, name, condition, what):
        def holds():
            try:
                return condition(read(d, name))
            except FileNotFoundError:
                return False
        wait_until(holds, what + " in " + name)

    def test_background_runs_leave_the_terminal_alone_and_run_to_their_end(self):
        for shell in SHELLS:
            with self.subTest(shell=shell), WorkDir() as d:
                write(d, "a.bin", bytes(range(256)) * 4096)
                xyz = hashlib.md5(b"xyz").hexdigest()
                write(d, "l.md5", "%s *pipe\n" % xyz)
                pipe = self.pipe(d)
                sh = self.shell(shell, d)
                saved = termios.tcgetattr(sh.master)
                # a create run started in the background runs to its end
                sh.command("LumoMD5 a.bin c.md5 > log1.txt &")
                self.wait_log(d, "log1.txt", lambda log: log.endswith(b"Task Completed\n"), "the end")
                a = hashlib.md5(bytes(range(256)) * 4096).hexdigest()
                self.assertIn((a + " *a.bin\r\n").encode(), read(d, "c.md5"))
                # a verify run in the background: ESC typed at the shell is
                # the shell's, not the run's
                sh.command("LumoMD5 l.md5 > log2.txt &")
                pipe.feed(b"x")
                self.wait_log(d, "log2.txt", lambda log: dots(log) == 1, "a dot")
                sh.command("# " + ESC.decode())
                pipe.feed(b"y")
                self.wait_log(d, "log2.txt", lambda log: dots(log) == 2, "two dots")
                pipe.feed(b"z")
                pipe.close()
                self.wait_log(d, "log2.txt", lambda log: log.endswith(b"Task Completed\n"), "the end")
                self.assertEqual(read(d, "log2.txt"), b"Checking MD5-file: 'l.md5'\n....\r"
                                 + line("pipe - OK").encode() + b"Task Completed\n")
                sh.command("wait; jobs -l")
                self.assertNotIn(b"Stopped", sh.out)
                self.assertEqual(termios.tcgetattr(sh.master), saved)

    @stops_a_run
    def test_suspended_run_puts_the_terminal_back_then_runs_in_the_background_and_watches_again_after_fg(self):
        for shell in SHELLS:
            with self.subTest(shell=shell), WorkDir() as d:
                write(d, "l.md5", "%s *pipe\n" % hashlib.md5(b"abcd").hexdigest())
                pipe = self.pipe(d)
                sh = self.shell(shell, d)
                saved = termios.tcgetattr(sh.master)
                run = len(sh.out)
                sh.type(b"LumoMD5 l.md5\n")
                run = sh.wait_output(b"\n", run)  # behind the command's echo
                progress = lambda n: wait_until(lambda: sh.pump() or run_dots(sh.out[run:]) == n, "%d dots" % n)
                pipe.feed(b"a")
                progress(1)
                wait_until(sh.in_watch_mode, "the watch mode")
                # typed during the run: the shell runs it once the run stops
                sh.type_ahead(b"printf '<%s>\\n' typed\n")
                pipe.feed(b"b")
                progress(2)
                start = len(sh.out)
                sh.type(CTRL_Z)
                sh.wait_output(b"Stopped", start)
                self.assertEqual(termios.tcgetattr(sh.master), saved)
                sh.wait_output(b"<typed>", start)
                # in the background: progress goes on, the terminal is left alone
                sh.command("bg")
                pipe.feed(b"c")
                progress(3)
                sh.command("jobs -l")
                self.assertNotIn(b"Stopped (tty", sh.out)
                self.assertEqual(termios.tcgetattr(sh.master), saved)
                # in the foreground again (bash sends no SIGCONT to a running
                # job: the watch resumes at the next progress moment), ESC
                # stops the run
                sh.type(b"fg\n")
                wait_until(lambda: os.tcgetpgrp(sh.master) != sh.pid, "the run in the foreground")
                pipe.feed(b"d")
                progress(4)
                wait_until(sh.in_watch_mode, "the watch mode after fg")
                sh.type_ahead(ESC)
                pipe.feed(b"e")
                sh.wait_output(b"Task Completed", run)
                self.assertIn(on_terminal(b"\r" + line("pipe - SKIP").encode() + b"Task Completed\n"), sh.out[run:])
                sh.command("true")
                self.assertEqual(termios.tcgetattr(sh.master), saved)

    @stops_a_run
    def test_stop_signal_puts_the_terminal_back_and_the_watch_resumes_when_continued(self):
        # No shell here that could mend the terminal after the stop.  The
        # run has a process group of its own, so that its stop is not
        # discarded as that of an orphaned group.
        with WorkDir() as d:
            write(d, "l.md5", "%s *pipe\n" % hashlib.md5(b"ab").hexdigest())
            pipe = self.pipe(d)
            master, slave = pty.openpty()
            self.cleanups.append(lambda: os.close(master))
            self.cleanups.append(lambda: os.close(slave))
            saved = termios.tcgetattr(slave)
            proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, stdin=slave, stdout=slave,
                                    stderr=subprocess.PIPE, process_group=0, env=dict(os.environ, NO_COLOR="1"))
            self.cleanups.append(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            shown = bytearray()

            def log():
                while select.select([master], [], [], 0)[0]:
                    shown.extend(os.read(master, 65536))
                return bytes(shown).replace(b"\r\n", b"\n")

            def state():
                with open("/proc/%d/stat" % proc.pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0]

            def watching():
                return not termios.tcgetattr(slave)[3] & termios.ICANON

            pipe.feed(b"a")
            wait_until(lambda: dots(log()) == 1, "a dot")
            wait_until(watching, "the watch mode")
            proc.send_signal(signal.SIGTSTP)
            wait_until(lambda: state() == "T", "the stop")
            self.assertEqual(termios.tcgetattr(slave), saved)
            proc.send_signal(signal.SIGCONT)
            wait_until(watching, "the watch mode after the stop")
            os.write(master, ESC)
            wait_until(lambda: pending_input(slave) == 1, "the key in the terminal's input")
            pipe.feed(b"b")
            _, err = proc.communicate(timeout=30)
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertEqual(log(), b"Checking MD5-file: 'l.md5'\n.\r" + line("pipe - SKIP").encode()
                             + b"Task Completed\n")
            self.assertEqual(termios.tcgetattr(slave), saved)

    @unittest.skipUnless(tiocsti_allowed(), "the kernel refuses to put keys into a terminal's input")
    def test_keys_typed_during_a_run_reach_the_shell_in_order_and_whole(self):
        # The run ends at an ESC press (which does not go back) or at Ctrl-C.
        for shell in SHELLS:
            for ending in (ESC, CTRL_C):
                with self.subTest(shell=shell, ending=ending), WorkDir() as d:
                    write(d, "l.md5", "%s *pipe\n" % hashlib.md5(b"abcd").hexdigest())
                    pipe = self.pipe(d)
                    sh = self.shell(shell, d)
                    run = len(sh.out)
                    sh.type(b"LumoMD5 l.md5\n")
                    run = sh.wait_output(b"\n", run)  # behind the command's echo
                    progress = lambda n: wait_until(lambda: sh.pump() or run_dots(sh.out[run:]) == n, "%d dots" % n)
                    pipe.feed(b"a")
                    progress(1)
                    wait_until(sh.in_watch_mode, "the watch mode")
                    start = len(sh.out)
                    sh.type_ahead(b"printf '<%s>\\n' one\n")
                    pipe.feed(b"b")
                    progress(2)
                    sh.type_ahead(b"echo '[\x1b[A]'\n")  # an arrow key goes back whole
                    pipe.feed(b"c")
                    progress(3)
                    if ending == ESC:
                        sh.type_ahead(ESC)
                        pipe.feed(b"d")
                        sh.wait_output(on_terminal(line("pipe - SKIP").encode() + b"Task Completed\n"), run)
                    else:
                        sh.type(ending)
                    after_one = sh.wait_output(b"<one>", start)
                    sh.wait_output(b"[\x1b[A]", after_one)
                    sh.command("true")
                    self.assertNotIn(b"not found", sh.out)

    def test_output_to_a_pipe_or_a_file_leaves_the_terminal_as_it_was(self):
        # ESC is not watched then: the terminal keeps its mode during the
        # run, and a pager beside the run saves and puts back the terminal's
        # own settings.
        write_pager = "import sys; open('pager.py', 'w').write(sys.argv[1])"
        abcd = hashlib.md5(b"abcd").hexdigest()
        expected = b"Checking MD5-file: 'l.md5'\n.....\r" + line("pipe - OK").encode() + b"Task Completed\n"
        for output, log in (("| %s pager.py" % sys.executable, "paged.txt"), ("| cat > out.txt", "out.txt"),
                            ("> out.txt", "out.txt")):
            with self.subTest(output=output), WorkDir() as d:
                write(d, "l.md5", "%s *pipe\n" % abcd)
                write(d, "pager.py", PAGER)
                pipe = self.pipe(d)
                sh = self.shell("bash", d)
                saved = termios.tcgetattr(sh.master)
                sh.type(b"LumoMD5 l.md5 %s\n" % output.encode())
                pipe.feed(b"a")
                self.wait_log(d, log, lambda text: dots(text) == 1, "a dot")
                if log == "out.txt":
                    self.assertEqual(termios.tcgetattr(sh.master), saved)
                pipe.feed(b"bcd")
                pipe.close()
                self.wait_log(d, log, lambda text: text.endswith(b"Task Completed\n"), "the end")
                sh.command("wait")
                self.assertEqual(read(d, log), expected)
                self.assertEqual(termios.tcgetattr(sh.master), saved)

    @unittest.skipUnless(tiocsti_allowed(), "the kernel refuses to put keys into a terminal's input")
    def test_keys_typed_during_a_run_show_once_at_a_line_editor(self):
        with WorkDir() as d:
            write(d, "l.md5", "%s *pipe\n" % hashlib.md5(b"abcd").hexdigest())
            pipe = self.pipe(d)
            sh = self.shell("bash", d, EDITING_BASH)
            run = len(sh.out)
            sh.type(b"LumoMD5 l.md5\n")
            run = sh.wait_output(b"\n", run)  # behind the command's echo
            pipe.feed(b"a")
            wait_until(lambda: sh.pump() or run_dots(sh.out[run:]) == 1, "a dot")
            wait_until(sh.in_watch_mode, "the watch mode")
            sh.type_ahead(b"echo typed-ahe''ad\n")
            sh.type_ahead(ESC)
            pipe.feed(b"b")
            sh.wait_output(b"\r\ntyped-ahead\r\n", run)
            self.assertEqual(sh.out[run:].count(b"echo typed-ahe''ad"), 1, sh.out[run:])


@unittest.skipIf(harness.UNDER_RUNNER, "needs a FIFO")
class ProgressWhileAReadWaits(unittest.TestCase):
    def test_dot_made_just_after_the_previous_one_shows_while_the_next_read_waits(self):
        with WorkDir() as d:
            write(d, "l.md5", "%s *pipe\n" % hashlib.md5(b"xy").hexdigest())
            pipe = Pipe(d)
            proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out = bytearray()

                def console_has(n_dots):
                    """Whether the console shows the announcement and n_dots dots."""
                    while select.select([proc.stdout], [], [], 0)[0]:
                        piece = os.read(proc.stdout.fileno(), 4096)
                        if not piece:
                            break
                        out.extend(piece)
                    return b"\n" in out and out[out.find(b"\n") + 1:].count(b".") >= n_dots

                wait_until(lambda: console_has(0), "the announcement")
                # the first dot comes well after the announcement: it goes
                # out at the next read
                time.sleep(0.1)
                pipe.feed(b"x")
                wait_until(lambda: console_has(1), "the first dot")
                time.sleep(0.02)
                pipe.feed(b"y")
                # the writer holds on until the end, so the next read waits
                # for as long as this wait lasts: the second dot can only
                # come out before that read
                wait_until(lambda: console_has(2), "the second dot")
            finally:
                pipe.close()
                rest, err = proc.communicate(timeout=30)
            self.assertEqual(bytes(out) + rest, b"Checking MD5-file: 'l.md5'\n...\r" + line("pipe - OK").encode()
                             + b"Task Completed\n")
            self.assertEqual(err, b"")


@unittest.skipIf(harness.UNDER_RUNNER, "needs a terminal")
class NamesInAnotherEncoding(unittest.TestCase):
    """Names that are no UTF-8 (a listing made on Windows, a name from an
    old disk): a UTF-8 terminal shows each byte that starts no character as
    '?', one column; pipes, files and terminals of another encoding get the
    bytes."""

    # as stored, as a UTF-8 terminal shows it
    NAMES = (
        (b"\xd4\xe8\xeb\xfc\xec.avi", "?????.avi"),   # code page 1251
        (b"\xd0\x96\xd0", "\u0416?"),                 # a character cut short at the end
        (b"\xc0\xaf\xed\xa0\x80x", "?????x"),        # an overlong form, a surrogate
        (b"\xf4\x90\x80\x80\xc2\x85", "?????"),       # past U+10FFFF, the C1 control U+0085
    )

    def make(self, d):
        listing = b"\xe0.md5"
        text = b"".join(hashlib.md5(b"").hexdigest().encode() + b" *" + name + b"\n" for name, _ in self.NAMES)
        with open(os.path.join(d.encode(), listing), "wb") as f:
            f.write(text)
        return listing

    def expected(self, listing, names):
        return (b"Checking MD5-file: '" + listing + b"'\n"
                + b"".join(name + b" - MISS" + b" " * (79 - columns - 7) + b"\n" for name, columns in names)
                + b"Task Completed\n")

    def test_verify_run_on_a_terminal_and_in_a_pipe(self):
        with WorkDir() as d:
            listing = self.make(d)
            out, rc = run_on_terminal("LumoMD5", [os.fsdecode(listing)], d, 80, {"NO_COLOR": "1"})
            self.assertEqual(rc, 0)
            self.assertEqual(out, self.expected(b"?.md5", [(shown.encode(), len(shown)) for _, shown in self.NAMES]))
            # a terminal of another encoding shows the bytes as its own
            # characters (the C1 control is no control there)
            out, rc = run_on_terminal("LumoMD5", [os.fsdecode(listing)], d, 80,
                                      {"NO_COLOR": "1", "LC_ALL": "ru_RU.KOI8-R"})
            self.assertEqual(out, self.expected(listing, [(name, len(name)) for name, _ in self.NAMES]))
            out, rc, _ = run("LumoMD5", [os.fsdecode(listing)], d)
            # (padded by the columns the bytes would take on a terminal)
            self.assertEqual(out.replace(b"\r\n", b"\n"),
                             self.expected(listing, [(name, len(shown)) for name, shown in self.NAMES]))

    def test_left_out_names_on_a_terminal_and_in_a_pipe(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            with open(os.path.join(d.encode(), b"\xff\nx.bin"), "wb") as f:
                f.write(b"x")
            for shown, out in ((b"  ??x.bin\n", run_on_terminal("LumoMD5", ["*"], d, 80, {"NO_COLOR": "1"})[0]),
                               (b"  \xff?x.bin\n", run("LumoMD5", ["*"], d)[0].replace(b"\r\n", b"\n"))):
                self.assertIn(b" code page)\n" + shown, out)

    def test_cuevert_names_on_a_terminal_and_in_a_pipe(self):
        with WorkDir() as d:
            name = os.fsdecode(b"\xe0\x1b[2J.smi")
            shown, rc = run_on_terminal("cuevert", [name, "out.srt"], d, 80)
            piped, piped_rc, _ = run("cuevert", [name, "out.srt"], d)
            self.assertEqual(rc, piped_rc)
            self.assertIn(b"??[2J.smi", shown)
            self.assertIn(b"\xe0\x1b[2J.smi", piped)


if __name__ == "__main__":
    unittest.main()
