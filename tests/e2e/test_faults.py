"""Faults and hostile input, end to end: files that change under a run,
things that are not plain files where a file is named, a listing that can no
longer be written, listings and subtitle files of random bytes, very long
lines, NUL bytes, names at and beyond the 259-character limit.

In the cases in which something changes during a run, the run is held in a
digest pass while the test makes the change: in a verify run the pass of a
FIFO named 'pipe' that the test holds open for writing (the program waits in
it until the test closes it), in a create run, which collects plain files
alone, the pass of a large sparse file, cut short once the change is made."""
import errno
import os
import random
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "faults"))
import eio  # noqa: E402
import harness  # noqa: E402
from harness import (CONSOLE_CRLF, MD5, SFV, UNDER_RUNNER, VARIANTS, WorkDir, console, linux_only, read,  # noqa: E402
                     run, write)

ENV = {"TZ": "UTC"}
MB = 1024 * 1024




def line(text):
    return text + b" " * max(0, 79 - len(text)) + b"\n"


def passed(size, text):
    """A digest pass over `size` bytes (paced for that size) and its line."""
    return b"." * ((size + 1) // (size // 79 + 1)) + b"\r" + line(text)


def listing_lines(data):
    assert data.endswith(b"\r\n"), data[-40:]
    body = data[:-2].split(b"\r\n")
    assert all(b"\n" not in l for l in body), data
    return body


def entries(data):
    return [l for l in listing_lines(data) if not l.startswith(b";")]


def result_lines(out):
    """The console lines of a run, each with its dots, CR and blanks removed."""
    if CONSOLE_CRLF:
        out = out.replace(b"\r\n", b"\n")
    assert out.endswith(b"\n"), out[-200:]
    return [l.split(b"\r")[-1].rstrip(b" ") for l in out[:-1].split(b"\n")]


def random_bytes(seed, size):
    """Seeded random bytes without Ctrl-Z (which would end a text file)."""
    return random.Random(seed).randbytes(size).replace(b"\x1a", b"\x1b")


def path_of_length(n):
    """A relative path of exactly n characters with two directory parts."""
    return b"d" * 100 + b"/" + b"e" * 100 + b"/" + b"f" * (n - 202)


class Running:
    """A run whose console output the test reads as it comes.  `one_cpu`: the
    run digests one file at a time, each when its turn comes."""

    def __init__(self, d, program, args, one_cpu=False):
        env = dict(os.environ)
        env.update(ENV)

        def start():
            harness.default_signals()
            if one_cpu:
                harness.pin_to_one_cpu()

        self.proc = subprocess.Popen(harness.RUNNER + [harness.program(program)] + args, cwd=d, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=start)
        self.seen = b""

    def wait_for(self, expected, timeout=60):
        deadline = time.monotonic() + timeout
        while expected not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                self.proc.kill()
                raise AssertionError("waited in vain for %r; seen %r" % (expected, self.seen))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                piece = os.read(self.proc.stdout.fileno(), 65536)
                if not piece:
                    raise AssertionError("output ended before %r; seen %r" % (expected, self.seen))
                self.seen += piece

    def finish(self):
        try:
            rest, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise
        return self.seen + rest, self.proc.returncode & 0xFF, err


class Blocked(Running):
    """A run that blocks in the digest pass of the FIFO 'pipe' in `d` until
    finish() closes the test's end of it."""

    def __init__(self, d, program, args, one_cpu=False):
        self.fifo = os.path.join(d, "pipe")
        os.mkfifo(self.fifo)
        self.writer = os.open(self.fifo, os.O_RDWR)
        super().__init__(d, program, args, one_cpu)

    def wait_opened(self, timeout=60):
        """Waits until the program holds the FIFO open: its pass has begun,
        and the end of the test's writer is the end of its data."""
        fd_dir = "/proc/%d/fd" % self.proc.pid
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for fd in os.listdir(fd_dir):
                try:
                    if os.readlink(os.path.join(fd_dir, fd)) == self.fifo:
                        return
                except OSError:
                    pass
            time.sleep(0.01)
        self.proc.kill()
        raise AssertionError("the FIFO was never opened; seen %r" % self.seen)

    def finish(self):
        os.close(self.writer)
        return super().finish()


# A sparse file whose pass lasts long enough for the test to act after its
# first dot; cutting it to 0 bytes then ends the pass at its next read.
BIG_SIZE = 4 << 30


def make_sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def remove(path):
    os.remove(path)


def make_directory(path):
    os.remove(path)
    os.mkdir(path)


def make_dangling_link(path):
    os.remove(path)
    os.symlink("nowhere", path)


REPLACEMENTS = (remove, make_directory, make_dangling_link)


@linux_only
class DataFileChangesDuringTheRun(unittest.TestCase):
    """One file at a time, a file is opened when its turn comes.  (With
    several processors the rows right behind the file under way are opened
    ahead: test_digest_ahead covers that.)"""

    def test_create_run_stops_at_a_file_gone_since_collection(self):
        """The message names the path that was opened: the mask's folder part
        and the bare name."""
        for v in VARIANTS:
            for replace in REPLACEMENTS:
                with self.subTest(program=v.program, replace=replace.__name__), WorkDir() as d:
                    write(d, "a.txt", b"abc")
                    write(d, "sub/c.txt", b"c")
                    big = os.path.join(d, "big")
                    make_sparse(big, BIG_SIZE)
                    run_ = Running(d, v.program, ["a.txt", "big", "sub/c.txt", "l" + v.ext], one_cpu=True)
                    first = passed(3, v.result(b"a.txt", b"abc"))
                    run_.wait_for(first + b".")
                    replace(os.path.join(d, "sub", "c.txt"))
                    os.truncate(big, 0)
                    out, rc, err = run_.finish()
                    self.assertEqual((rc, err), (255, b""))
                    head = console(b"Creating %s-file 'l%s'\n" % (v.kind.encode(), v.ext.encode()) + first)
                    self.assertRegex(out, rb"\A" + re.escape(head) + rb"\.+\r" + re.escape(b"big ")
                                     + rb"[0-9A-Fa-f]+ +" + re.escape(console(b"\nCan't read file 'sub/c.txt'. Aborting\n"))
                                     + rb"\Z")
                    lines = listing_lines(read(d, "l" + v.ext))
                    self.assertEqual(len(lines), 7)  # header, ';', three comment lines
                    self.assertTrue(lines[4].endswith(b" c.txt"))
                    self.assertEqual(lines[5], v.entry(b"a.txt", b"abc"))
                    self.assertIn(b"big", lines[6])

    def test_verify_run_reports_a_file_gone_since_the_start_as_missing(self):
        for v in VARIANTS:
            for replace in REPLACEMENTS:
                with self.subTest(program=v.program, replace=replace.__name__), WorkDir() as d:
                    write(d, "a.txt", b"abc")
                    write(d, "c.txt", b"c")
                    write(d, "l" + v.ext, b"\r\n".join(v.entry(n, data) for n, data in
                                                       ((b"a.txt", b"abc"), (b"pipe", b""), (b"c.txt", b"c"))))
                    run_ = Blocked(d, v.program, ["l" + v.ext], one_cpu=True)
                    run_.wait_for(passed(3, b"a.txt - OK"))
                    run_.wait_opened()
                    replace(os.path.join(d, "c.txt"))
                    out, rc, err = run_.finish()
                    self.assertEqual((rc, err), (0, b""))
                    self.assertEqual(out, console(b"Checking %s-file: 'l%s'\n" % (v.kind.encode(), v.ext.encode())
                                                  + passed(3, b"a.txt - OK") + passed(0, b"pipe - OK")
                                                  + line(b"c.txt - MISS") + b"Task Completed\n"))


@linux_only
class ListingNoLongerWritable(unittest.TestCase):
    def run_limited(self, program, args, cwd, limit):
        """Runs with files limited to `limit` bytes.  SIGXFSZ keeps its
        default action, which ends a process that writes past the limit
        unless the process itself ignores the signal."""
        def limit_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        env = dict(os.environ)
        env.update(ENV)
        proc = subprocess.run(harness.RUNNER + [harness.program(program)] + args, cwd=cwd, env=env,
                              preexec_fn=limit_files, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return proc.stdout, proc.returncode & 0xFF, proc.stderr

    def test_write_failure_after_the_first_entry_is_reported(self):
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                write(d, "b.txt", b"hello")
                listing = "l" + v.ext
                _, rc, _ = run(v.program, ["a.txt", "b.txt", listing], d, env=ENV)
                self.assertEqual(rc, 0)
                full = read(d, listing)
                # room for the head and the first entry line, not the second
                limit = len(full) - len(listing_lines(full)[-1]) - 2
                out, rc, err = self.run_limited(v.program, ["a.txt", "b.txt", listing], d, limit)
                self.assertEqual((rc, err), (255, b""))
                self.assertEqual(out, console(b"Creating %s-file '%s'\n" % (v.kind.encode(), listing.encode())
                                              + passed(3, v.result(b"a.txt", b"abc"))
                                              + passed(5, v.result(b"b.txt", b"hello"))
                                              + b"Can't write %s-file '%s'. Aborting\n"
                                              % (v.kind.encode(), listing.encode())))
                # The earlier listing stays as it was, and no temporary file is left.
                self.assertEqual(read(d, listing), full)
                self.assertEqual(sorted(os.listdir(d)), ["a.txt", "b.txt", listing])


    def test_subtitle_output_past_the_file_size_limit(self):
        with WorkDir() as d:
            cues = b"".join(b"<SYNC Start=%d>\r\n<P>line %d\r\n" % (i * 1000, i) for i in range(2000))
            write(d, "in.smi", cues)
            # A conversion whose write fails leaves no new SRT, and an
            # earlier one as it was.
            for earlier in (None, b"earlier\r\n"):
                if earlier is not None:
                    write(d, "out.srt", earlier)
                out, rc, err = self.run_limited("cuevert", ["in.smi", "out.srt"], d, 4096)
                self.assertEqual((rc, err), (255, b""))
                self.assertTrue(out.endswith(oem("Строка %04i\r" % 4000 + OK_LINE)), out[-80:])
                self.assertEqual(sorted(os.listdir(d)), ["in.smi"] + (["out.srt"] if earlier else []))
                if earlier is not None:
                    self.assertEqual(read(d, "out.srt"), earlier)


EIO_UNAVAILABLE = eio.unavailable()


def over_dots(text):
    """A message written over a pass's dots: CR, the dots blanked out, CR, the text."""
    return b"\r" + b" " * 79 + b"\r" + text + b"\n"


@unittest.skipIf(EIO_UNAVAILABLE, EIO_UNAVAILABLE or "")
class ReadErrors(unittest.TestCase):
    """Files whose reads fail with EIO part of the way, served by a FUSE file
    system of the tests' own and reached as 'mnt/NAME'."""

    def serve(self, d, data, fail_after, name):
        served = eio.FailingFile(data, fail_after, name)
        path = served.__enter__()
        self.addCleanup(served.__exit__, None, None, None)
        os.symlink(os.path.dirname(path), os.path.join(d, "mnt"))
        return b"mnt/" + name.encode()

    # (size, offset of the first failing read, on one processor): a small
    # file read where it is shown, a large one also read ahead by the lanes,
    # a long one that several threads read at once, a file whose very first
    # read fails.
    CASES = ((600 * 1024, 300 * 1024, False), (3 * MB, 2 * MB, True), (3 * MB, 2 * MB, False),
             (12 * MB, 9 * MB + 12345, False), (64 * 1024, 0, False))

    def test_a_data_file_that_fails_to_read_stops_the_create_run(self):
        for (size, fail_after, one_cpu), v in [(c, v) for c in self.CASES for v in VARIANTS]:
            with self.subTest(size=size, fail_after=fail_after, one_cpu=one_cpu, program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                write(d, "z.txt", b"z")
                path = self.serve(d, eio.pattern(size), fail_after, "data.bin")
                listing = b"l" + v.ext.encode()
                out, rc, err = run(v.program, ["a.txt", "mnt/*", "z.txt", listing.decode()], d, env=ENV,
                                   one_cpu=one_cpu)
                self.assertEqual((rc, err), (255, b""))
                head = console(b"Creating %s-file '%s'\n" % (v.kind.encode(), listing)
                               + passed(3, v.result(b"a.txt", b"abc")))
                self.assertTrue(out.startswith(head), out[:300])
                self.assertRegex(out[len(head):], rb"\A\.{0,79}"
                                 + re.escape(console(over_dots(b"Can't read file '%s'. Aborting" % path)))
                                 + rb"\Z")
                self.assertEqual(entries(read(d, listing.decode())), [v.entry(b"a.txt", b"abc")])

    def test_a_data_file_that_fails_to_read_is_missing_in_the_verify_run(self):
        for (size, fail_after, one_cpu), v in [(c, v) for c in self.CASES for v in VARIANTS]:
            with self.subTest(size=size, fail_after=fail_after, one_cpu=one_cpu, program=v.program), WorkDir() as d:
                data = eio.pattern(size)
                write(d, "a.txt", b"abc")
                path = self.serve(d, data, fail_after, "data.bin")
                listing = "l" + v.ext
                write(d, listing, b"\r\n".join([v.entry(b"a.txt", b"abc"), v.entry(path, data),
                                                v.entry(b"a.txt", b"abc")]) + b"\r\n")
                out, rc, err = run(v.program, [listing], d, env=ENV, one_cpu=one_cpu)
                self.assertEqual((rc, err), (0, b""))
                self.assertEqual(result_lines(out)[1:], [b"a.txt - OK", path + b" - MISS", b"a.txt - OK",
                                                         b"Task Completed"])

    def test_a_listing_that_fails_to_read_half_way_is_not_checked(self):
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                body = (v.entry(b"a.txt", b"abc") + b"\r\n") * 4000
                listing = self.serve(d, body, len(body) // 2, "l" + v.ext)
                out, rc, err = run(v.program, [listing.decode()], d, env=ENV)
                self.assertEqual((rc, err), (255, b""))
                self.assertEqual(out, console(b"Checking %s-file: '%s'\nCan't read %s-file '%s'. Aborting\n"
                                              % (v.kind.encode(), listing, v.kind.encode(), listing)))



def temporaries(d):
    """Files of a folder that the programs did not leave by their own name."""
    return [n for n in os.listdir(d) if n.startswith(".")]


def nobody():
    """For preexec_fn: the child runs as the user nobody."""
    os.setgid(65534)
    os.setuid(65534)


@linux_only
class ListingsReplacedWhole(unittest.TestCase):
    """A create run writes its listing under a temporary name and renames it
    over the listing's name at its end; a failed write leaves an earlier
    listing as it was, and none where there was none."""

    def test_a_full_disk_keeps_the_earlier_listing_or_leaves_none(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        for v, earlier in [(v, e) for v in VARIANTS for e in (True, False)]:
            with self.subTest(program=v.program, earlier=earlier), WorkDir() as d:
                small = os.path.join(d, "small")
                os.mkdir(small)
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], check=True)
                try:
                    self.check_full_disk(v, earlier, d, small)
                finally:
                    subprocess.run(["umount", small], check=True)

    def check_full_disk(self, v, earlier, d, small):
        write(d, "a.txt", b"abc")
        listing = "small/l" + v.ext
        old = b"; an earlier listing\r\n" + v.entry(b"old.txt", b"old") + b"\r\n"
        if earlier:
            write(d, listing, old)
        filler = os.open(os.path.join(small, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(filler, b"\0" * 4096)
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(filler)
        out, rc, err = run(v.program, ["a.txt", listing], d, env=ENV)
        self.assertEqual((rc, err), (255, b""))
        self.assertTrue(out.endswith(b"Can't write %s-file '%s'. Aborting\n" % (v.kind.encode(), listing.encode())),
                        out)
        self.assertEqual(sorted(os.listdir(small)), ["filler"] + (["l" + v.ext] if earlier else []))
        if earlier:
            self.assertEqual(read(d, listing), old)

    def test_two_runs_into_one_listing_never_mix_their_lines(self):
        # Each run is held in the pass of a large sparse file while the other
        # writes; the listing is the whole listing of one of them.
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                for who in ("a", "b"):
                    write(d, who + "1.txt", who.encode() * 3)
                    make_sparse(os.path.join(d, who + "2.big"), 1 << 30)
                    write(d, who + "3.txt", who.encode() * 5)
                listing = "l" + v.ext
                runs = [Running(d, v.program, [who + "*", listing]) for who in ("a", "b")]
                results = [r.finish() for r in runs]
                self.assertEqual([rc for _, rc, _ in results], [0, 0])
                lines = entries(read(d, listing))
                expected = {who: [v.entry(b"%s1.txt" % who.encode(), who.encode() * 3),
                                  v.entry(b"%s2.big" % who.encode(), bytes(1 << 30)),
                                  v.entry(b"%s3.txt" % who.encode(), who.encode() * 5)] for who in ("a", "b")}
                self.assertIn(lines, list(expected.values()))
                self.assertEqual(temporaries(d), [])

    def test_a_fatal_signal_keeps_an_earlier_listing_and_lands_a_first_one(self):
        # Stopped in the pass of its second file: an earlier listing stays
        # byte for byte; where there was none, the first file's entry lands.
        # No temporary file is left either way.
        earlier = b"; an earlier listing\r\nd41d8cd98f00b204e9800998ecf8427e *gone.txt\r\n"
        cases = [(v, s, e) for v in VARIANTS for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
                 for e in (True, False)]
        for v, sig, has_earlier in cases:
            with self.subTest(program=v.program, signal=sig, earlier=has_earlier), WorkDir() as d:
                listing = "l" + v.ext
                if has_earlier:
                    write(d, listing, earlier)
                    os.chmod(os.path.join(d, listing), 0o640)
                write(d, "a.txt", b"abc")
                make_sparse(os.path.join(d, "big"), BIG_SIZE)
                run_ = Running(d, v.program, ["a.txt", "big", listing])
                run_.wait_for(line(v.result(b"a.txt", b"abc")) + b".")
                run_.proc.send_signal(sig)
                out, _, err = run_.finish()
                self.assertEqual((run_.proc.returncode, err), (-sig, b""))
                self.assertTrue(out.startswith(b"Creating %s-file '%s'\n" % (v.kind.encode(), listing.encode())), out)
                self.assertNotIn(b"Task Completed", out)
                if has_earlier:
                    self.assertEqual(read(d, listing), earlier)
                    self.assertEqual(os.stat(os.path.join(d, listing)).st_mode & 0o7777, 0o640)
                else:
                    self.assertEqual(entries(read(d, listing)), [v.entry(b"a.txt", b"abc")])
                self.assertEqual(temporaries(d), [])

    def test_permission_bits_of_an_earlier_listing_are_kept(self):
        for mode in (0o600, 0o640, 0o604):
            with self.subTest(mode=oct(mode)), WorkDir() as d:
                write(d, "a.txt", b"abc")
                write(d, "l.md5", b"; an earlier listing\r\n")
                os.chmod(os.path.join(d, "l.md5"), mode)
                out, rc, _ = run("LumoMD5", ["a.txt", "l.md5"], d, env=ENV)
                self.assertEqual(rc, 0, out)
                self.assertEqual(os.stat(os.path.join(d, "l.md5")).st_mode & 0o7777, mode)
                self.assertEqual(entries(read(d, "l.md5")), [MD5.entry(b"a.txt", b"abc")])

    def test_paths_written_in_place_and_paths_that_cannot_be_written(self):
        # A FIFO and a link to standard output are written as they are; a
        # folder that takes no new file, with a listing in it that can be
        # written, gets the listing in place; a read-only listing and a
        # directory fail as before, and stay as they were.
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            entry = MD5.entry(b"a.txt", b"abc") + b"\r\n"

            os.symlink("/dev/stdout", os.path.join(d, "out.md5"))
            out, rc, _ = run("LumoMD5", ["a.txt", "out.md5"], d, env=ENV)
            self.assertEqual(rc, 0)
            self.assertIn(b"; Generated by LumoMD5", out)
            self.assertIn(entry, out)

            os.mkfifo(os.path.join(d, "fifo.md5"))
            running = Running(d, "LumoMD5", ["a.txt", "fifo.md5"])
            reader = os.open(os.path.join(d, "fifo.md5"), os.O_RDONLY)
            got = b""
            while True:
                piece = os.read(reader, 65536)
                if not piece:
                    break
                got += piece
            os.close(reader)
            _, rc, _ = running.finish()
            self.assertEqual(rc, 0)
            self.assertTrue(got.startswith(b"; Generated by LumoMD5") and got.endswith(entry), got)

            if os.geteuid() == 0:
                closed = os.path.join(d, "closed")
                os.mkdir(closed)
                write(closed, "l.md5", b"; an earlier listing\r\n")
                os.chmod(os.path.join(closed, "l.md5"), 0o666)
                write(closed, "ro.md5", b"; read-only\r\n")
                os.chmod(os.path.join(closed, "ro.md5"), 0o444)
                os.chmod(closed, 0o555)
                os.chmod(d, 0o755)
                proc = subprocess.run([harness.program("LumoMD5"), "a.txt", "closed/l.md5"], cwd=d,
                                      env=dict(os.environ, **ENV), preexec_fn=nobody, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertEqual(entries(read(closed, "l.md5")), [entry[:-2]])
                proc = subprocess.run([harness.program("LumoMD5"), "a.txt", "closed/ro.md5"], cwd=d,
                                      env=dict(os.environ, **ENV), preexec_fn=nobody, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((proc.returncode & 0xFF, proc.stdout),
                                 (255, b"Creating MD5-file 'closed/ro.md5'\n"
                                       b"Can't write MD5-file 'closed/ro.md5'. Aborting\n"))
                self.assertEqual(read(closed, "ro.md5"), b"; read-only\r\n")
                os.chmod(closed, 0o755)

            os.mkdir(os.path.join(d, "dir.md5"))
            out, rc, _ = run("LumoMD5", ["a.txt", "dir.md5"], d, env=ENV)
            self.assertEqual((out, rc), (b"Creating MD5-file 'dir.md5'\nCan't write MD5-file 'dir.md5'. Aborting\n",
                                         255))
            self.assertEqual(temporaries(d), [])


class ListingPathsThatAreNoFiles(unittest.TestCase):
    def test_listing_path_that_is_a_directory_for_the_create_run(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            os.mkdir(os.path.join(d, "dir.md5"))
            out, rc, _ = run("LumoMD5", ["a.txt", "dir.md5"], d)
            self.assertEqual((out, rc), (console(b"Creating MD5-file 'dir.md5'\n"
                                                 b"Can't write MD5-file 'dir.md5'. Aborting\n"), 255))

    def test_listing_that_is_a_directory(self):
        with WorkDir() as d:
            os.mkdir(os.path.join(d, "dir.sfv"))
            out, rc, _ = run("LumoSFV", ["dir.sfv"], d)
            self.assertEqual((out, rc), (console(b"Checking SFV-file: 'dir.sfv'\n"
                                                 b"Can't read SFV-file 'dir.sfv'. Aborting\n"), 255))

    @linux_only
    def test_listing_that_is_a_dangling_link(self):
        with WorkDir() as d:
            os.symlink("nowhere", os.path.join(d, "l.md5"))
            out, rc, _ = run("LumoMD5", ["l.md5"], d)
            self.assertEqual((out, rc), (console(b"Checking MD5-file: 'l.md5'\n"
                                                 b"Can't read MD5-file 'l.md5'. Aborting\n"), 255))


def open_writer_when_read(path, timeout=60):
    """Opens the FIFO's write end once a reader has it open."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
            time.sleep(0.01)
            continue
        os.set_blocking(fd, True)
        return fd


@linux_only
class SpecialFiles(unittest.TestCase):
    """Masks collect plain files alone; a FIFO that the user or a listing
    names for reading waits for its writer, as a shell redirect does."""

    def test_masks_leave_out_fifos_sockets_and_devices(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            os.mkfifo(os.path.join(d, "fifo"))
            server = socket.socket(socket.AF_UNIX)
            server.bind(os.path.join(d, "sock"))
            os.symlink("/dev/null", os.path.join(d, "null"))
            try:
                for v in VARIANTS:
                    with self.subTest(program=v.program):
                        out, rc, _ = run(v.program, ["*", "fifo", "l" + v.ext], d, env=ENV, timeout=60)
                        self.assertEqual((rc, result_lines(out)[1:]),
                                         (0, [v.result(b"a.txt", b"abc"), b"Task Completed"]))
                        self.assertEqual(entries(read(d, "l" + v.ext)), [v.entry(b"a.txt", b"abc")])
                        os.remove(os.path.join(d, "l" + v.ext))
            finally:
                server.close()

    def start_waiting(self, d, program, args, fifo, announcement):
        """Starts a run that must wait in the open of `fifo`: it has shown
        `announcement` and still runs a while later."""
        run_ = Running(d, program, args)
        self.addCleanup(lambda: run_.proc.poll() is None and run_.proc.kill())
        run_.wait_for(announcement)
        time.sleep(0.3)
        self.assertIsNone(run_.proc.poll(), run_.seen)
        self.assertEqual(run_.seen, announcement)
        return run_, open_writer_when_read(os.path.join(d, fifo))

    def test_a_listed_fifo_and_a_fifo_listing_wait_for_their_writer(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            os.mkfifo(os.path.join(d, "pipe"))
            write(d, "l.md5", MD5.entry(b"pipe", b"data") + b"\n" + MD5.entry(b"a.txt", b"abc") + b"\n")
            run_, writer = self.start_waiting(d, "LumoMD5", ["l.md5"], "pipe", b"Checking MD5-file: 'l.md5'\n")
            os.write(writer, b"data")
            os.close(writer)
            out, rc, err = run_.finish()
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual(result_lines(out)[1:], [b"pipe - OK", b"a.txt - OK", b"Task Completed"])

            os.mkfifo(os.path.join(d, "fifo.sfv"))
            run_, writer = self.start_waiting(d, "LumoSFV", ["fifo.sfv"], "fifo.sfv", b"Checking SFV-file: 'fifo.sfv'\n")
            os.write(writer, SFV.entry(b"a.txt", b"abc") + b"\r\n")
            os.close(writer)
            out, rc, err = run_.finish()
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual(result_lines(out)[1:], [b"a.txt - OK", b"Task Completed"])

    def test_subtitle_input_fifo_waits_for_its_writer(self):
        with WorkDir() as d:
            os.mkfifo(os.path.join(d, "in.smi"))
            env = dict(os.environ, LC_ALL="C.UTF-8")
            with subprocess.Popen([harness.program("cuevert"), "in.smi", "out.srt"], cwd=d, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
                try:
                    time.sleep(0.3)
                    self.assertIsNone(proc.poll())
                    writer = open_writer_when_read(os.path.join(d, "in.smi"))
                    os.write(writer, b"<SYNC Start=1000>\r\n<P>hello\r\n")
                    os.close(writer)
                    out, err = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertTrue(out.endswith(b"OK!" + b" " * 43 + b"\n"), out)
            self.assertEqual(read(d, "out.srt"), b"1\r\n00:00:01,000 --> 00:00:04,000\r\nhello\r\n\r\n")


    def test_devices_sockets_and_directories_in_a_listing_are_missing_unread(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            os.mkdir(os.path.join(d, "dir"))
            server = socket.socket(socket.AF_UNIX)
            server.bind(os.path.join(d, "sock"))
            self.addCleanup(server.close)
            os.symlink("/dev/zero", os.path.join(d, "zero"))
            names = [b"/dev/zero", b"zero", b"/dev/null", b"/dev/urandom", b"dir", b"sock"]
            for v in VARIANTS:
                with self.subTest(program=v.program):
                    write(d, "l" + v.ext, b"".join(v.entry(n, b"") + b"\n" for n in names)
                          + v.entry(b"a.txt", b"abc") + b"\n")
                    out, rc, err = run(v.program, ["l" + v.ext], d, env=ENV, timeout=60)
                    self.assertEqual((rc, err), (0, b""))
                    # No dots before a MISS: nothing of them was read.
                    self.assertEqual(out, b"Checking %s-file: 'l%s'\n" % (v.kind.encode(), v.ext.encode())
                                     + b"".join(line(n + b" - MISS") for n in names)
                                     + passed(3, b"a.txt - OK") + b"Task Completed\n")

    def test_a_name_swapped_for_a_device_while_it_is_opened_is_never_read(self):
        # A racing process turns 'swap' into a link to /dev/zero and back into
        # a plain file, over and over, while a run checks it a hundred times.
        with WorkDir() as d:
            write(d, "a", b"abc")
            stop = os.path.join(d, "stop")
            racer = subprocess.Popen([sys.executable, "-c", SWAPPER, d, stop])
            try:
                while not os.path.lexists(os.path.join(d, "swap")):
                    time.sleep(0.01)
                for v, one_cpu in [(v, c) for v in VARIANTS for c in (True, False)]:
                    with self.subTest(program=v.program, one_cpu=one_cpu):
                        write(d, "l" + v.ext, (v.entry(b"swap", b"abc") + b"\n") * 100)
                        out, rc, err = run(v.program, ["l" + v.ext], d, env=ENV, timeout=60, one_cpu=one_cpu)
                        self.assertEqual((rc, err), (0, b""))
                        results = result_lines(out)
                        self.assertEqual(len(results), 102, out[-300:])
                        self.assertLessEqual(set(results[1:-1]), {b"swap - OK", b"swap - MISS"})
            finally:
                write(d, "stop", b"")
                racer.wait(timeout=60)


# The racing process of the swap case: argv[1] the folder, argv[2] a file
# whose appearance ends it.
SWAPPER = r"""
import os, sys
d, stop = sys.argv[1], sys.argv[2]
plain_source, swap, link, plain = (os.path.join(d, n) for n in ("a", "swap", ".link", ".plain"))
while not os.path.exists(stop):
    os.symlink("/dev/zero", link)
    os.rename(link, swap)
    os.link(plain_source, plain)
    os.rename(plain, swap)
"""


class TheRunsOwnFiles(unittest.TestCase):
    def test_links_to_the_listing_and_the_console_file_are_never_listed(self):
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                listing = "l" + v.ext
                write(d, listing, b"; an earlier listing\r\n")
                os.link(os.path.join(d, listing), os.path.join(d, "hard"))
                if not UNDER_RUNNER:
                    os.symlink(listing, os.path.join(d, "zlink"))
                with open(os.path.join(d, "log.txt"), "wb") as log:
                    proc = subprocess.run(harness.RUNNER + [harness.program(v.program), "*", listing], cwd=d,
                                          env=dict(os.environ, **ENV), stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                # (Under wine a standard output handed over from Linux shows no
                # volume, so there the console file is not told apart.)
                shown = result_lines(read(d, "log.txt"))[1:]
                if UNDER_RUNNER:
                    shown = [l for l in shown if not l.startswith(b"log.txt ")]
                self.assertEqual(shown, [v.result(b"a.txt", b"abc"), b"Task Completed"])
                listed = entries(read(d, listing))
                if UNDER_RUNNER:
                    listed = [l for l in listed if b"log.txt" not in l]
                self.assertEqual(listed, [v.entry(b"a.txt", b"abc")])


LEFT_OUT = (b"Names that a listing cannot hold are left out (a line end, Ctrl-Z, ';' first in SFV, "
            b"or a character outside the system's code page)")


class NamesThatAListingCannotHold(unittest.TestCase):
    def test_semicolon_first_is_left_out_of_sfv_listings_only(self):
        for v, tail in ((MD5, [b";semi - OK", b"a.txt - OK"]), (SFV, [b"a.txt - OK"])):
            with self.subTest(program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                write(d, ";semi", b"r")
                out, rc, _ = run(v.program, ["*", "l" + v.ext], d)
                self.assertEqual(rc, 0)
                self.assertEqual(result_lines(out)[-3:-1] == [LEFT_OUT, b"  ;semi"], v is SFV)
                out, rc, _ = run(v.program, ["l" + v.ext], d)
                self.assertEqual((rc, result_lines(out)[1:]), (0, tail + [b"Task Completed"]))

    @linux_only
    def test_every_file_the_create_run_lists_is_checked_back(self):
        """A Ctrl-Z would end the listing for the reader (and with it every
        entry), and an SFV entry line that begins with ';' is a comment:
        such names are left out of the listing, and the run says so."""
        names = {b"a.txt": b"abc", b"x\x1ay": b"q", b";semi": b"r", b"new\nline": b"s"}
        kept = {MD5: [b";semi", b"a.txt"], SFV: [b"a.txt"]}
        left_out = {MD5: [b"  new?line", b"  x?y"], SFV: [b"  ;semi", b"  new?line", b"  x?y"]}
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                for n, data in names.items():
                    write(d, n.decode("latin-1"), data)
                out, rc, _ = run(v.program, ["*", "l" + v.ext], d)
                self.assertEqual(rc, 0)
                self.assertEqual(result_lines(out)[-2 - len(left_out[v]):],
                                 [LEFT_OUT] + left_out[v] + [b"Task Completed"])
                self.assertEqual(entries(read(d, "l" + v.ext)), [v.entry(n, names[n]) for n in kept[v]])
                out, rc, _ = run(v.program, ["l" + v.ext], d)
                self.assertEqual(rc, 0)
                self.assertEqual(result_lines(out)[1:], [n + b" - OK" for n in kept[v]] + [b"Task Completed"])


class HostileListings(unittest.TestCase):
    def check_verify(self, v, listing, expected):
        """Verifies `listing` next to abc.txt; `expected` are the verdict
        lines, or None for 'every line is a MISS, at most 100'."""
        with WorkDir() as d:
            write(d, "abc.txt", b"abc")
            write(d, "l" + v.ext, listing)
            out, rc, err = run(v.program, ["l" + v.ext], d, timeout=300)
            self.assertEqual(rc, 0)
            lines = result_lines(out)
            self.assertEqual(lines[0], b"Checking %s-file: 'l%s'" % (v.kind.encode(), v.ext.encode()))
            self.assertEqual(lines[-1], b"Task Completed")
            verdicts = lines[1:-1]
            if expected is not None:
                self.assertEqual(verdicts, expected)
            return verdicts

    def test_twenty_megabytes_of_random_bytes(self):
        for v in VARIANTS:
            with self.subTest(program=v.program):
                good = v.entry(b"abc.txt", b"abc")
                listing = b"\n" + good + b"\n" + random_bytes(6, 20 * MB)
                verdicts = self.check_verify(v, listing, None)
                self.assertEqual(verdicts[0], b"abc.txt - OK")
                if verdicts[-1].startswith(b"Too many entries"):
                    verdicts.pop()
                    self.assertEqual(len(verdicts), 100)
                self.assertLessEqual(len(verdicts), 100)
                for verdict in verdicts[1:]:
                    self.assertTrue(verdict.endswith(b" - MISS"), verdict)

    def test_lines_of_ten_thousand_characters(self):
        """A long line comes in pieces of 511 characters, each read as a line
        of its own; no piece here is an entry, except the last piece of the
        third line, which is the entry abc.txt."""
        for v in VARIANTS:
            with self.subTest(program=v.program):
                good = v.entry(b"abc.txt", b"abc")
                too_long = v.entry(b"n" * 10000, b"abc")
                tail_is_entry = b"x" * (511 * 19) + good
                listing = good + b"\r\n" + too_long + b"\r\n" + tail_is_entry + b"\n" + b"x" * 10000
                self.check_verify(v, listing, [b"abc.txt - OK", b"abc.txt - OK"])

    def test_lines_holding_nul_bytes_are_no_entries(self):
        """No name holds a NUL: such a line is passed over, also where the
        text before the NUL is a sound entry; the lines after it are read."""
        cases = [
            (MD5, MD5.entry(b"abc.txt\0junk", b"abc") + b"\n" + b"9001\0" + b"0" * 27 + b" *abc.txt\n"
             + MD5.entry(b"abc.txt", b"abc") + b"\n", [b"abc.txt - OK"]),
            (SFV, b"abc.txt\0junk 352441C2\nabc.txt 3524\0\0\0\0\n\0\0\0\0\0\0\0\0\0\nabc.txt 352441C2\n",
             [b"abc.txt - OK"]),
        ]
        for v, listing, expected in cases:
            with self.subTest(program=v.program):
                self.check_verify(v, listing, expected)

    def test_names_of_259_260_and_300_characters(self):
        """A name of 259 characters is taken; longer ones do not fit a row
        and their entry lines are passed over, even for files that exist."""
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                names = [path_of_length(n) for n in (259, 260, 300)]
                if not UNDER_RUNNER:
                    for n in names:
                        write(d, n.decode(), b"abc")
                write(d, "l" + v.ext, b"\n".join(v.entry(n, b"abc") for n in names))
                out, rc, _ = run(v.program, ["l" + v.ext], d)
                self.assertEqual(rc, 0)
                verdict = b" - MISS" if UNDER_RUNNER else b" - OK"
                self.assertEqual(result_lines(out)[1:], [names[0] + verdict, b"Task Completed"])

    @linux_only
    def test_listing_path_of_300_characters(self):
        with WorkDir() as d:
            write(d, "a.txt", b"abc")
            path = path_of_length(300)[:-4] + b".md5"
            os.makedirs(os.path.join(d.encode(), os.path.dirname(path)))
            out, rc, _ = run("LumoMD5", ["a.txt", path.decode()], d)
            self.assertEqual((rc, result_lines(out)[0]), (0, b"Creating MD5-file '%s'" % path))
            out, rc, _ = run("LumoMD5", [path.decode()], d)
            self.assertEqual((out, rc), (b"Checking MD5-file: '%s'\n" % path + passed(3, b"a.txt - OK")
                                         + b"Task Completed\n", 0))

    def test_messages_print_whole_with_a_path_of_4000_characters(self):
        """A path no system opens still shows whole, closing quote and line
        end included, in every message that names it."""
        path = b"/".join([b"p" * 199] * 20)[:3996] + b".md5"
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                write(d, "a.txt", b"abc")
                kind = v.kind.encode()
                listing = path[:-4] + v.ext.encode()
                out, rc, _ = run(v.program, ["a.txt", listing.decode()], d)
                self.assertEqual((out, rc), (console(b"Creating %s-file '%s'\n" % (kind, listing)
                                                     + b"Can't write %s-file '%s'. Aborting\n" % (kind, listing)),
                                             255))
                out, rc, _ = run(v.program, [listing.decode()], d)
                self.assertEqual((out, rc), (console(b"Checking %s-file: '%s'\n" % (kind, listing)
                                                     + b"Can't read %s-file '%s'. Aborting\n" % (kind, listing)),
                                             255))


# ---- cuevert ----------------------------------------------------------------

ENCODING = os.environ.get("LUMO_CONSOLE_ENCODING", "utf-8")
CUEVERT_ENV = {} if UNDER_RUNNER else {"LC_ALL": "C.UTF-8"}
OK_LINE = "OK!" + " " * 43 + "\n"


def oem(text):
    return console(text.encode(ENCODING))


def text_lines(data, capacity):
    """The lines a text-mode reader hands out with a buffer of `capacity`."""
    data = data.split(b"\x1a", 1)[0].replace(b"\r\n", b"\n")
    lines, at, piece = [], 0, capacity - 1
    while at < len(data):
        nl = data.find(b"\n", at)
        end = len(data) if nl < 0 else nl + 1
        end = min(end, at + piece)
        lines.append(data[at:end])
        at = end
    return lines


def check_srt(test, srt):
    """CR LF lines; cues numbered from 1 without gaps, each a number line, a
    time line of two valid times, at most 10 non-empty text lines and a blank
    line.  Returns the number of cues."""
    if not srt:
        return 0
    test.assertTrue(srt.endswith(b"\r\n"))
    lines = srt[:-2].split(b"\r\n")
    test.assertFalse(any(b"\n" in l for l in lines))
    time_re = rb"\d{2,}:[0-5]\d:[0-5]\d,\d{3}"
    times = re.compile(time_re + b" --> " + time_re + rb"\Z")
    i, number = 0, 1
    while i < len(lines):
        test.assertEqual(lines[i], b"%d" % number)
        test.assertRegex(lines[i + 1], times)
        i += 2
        texts = 0
        while lines[i]:
            i, texts = i + 1, texts + 1
        test.assertLessEqual(texts, 10)
        i, number = i + 1, number + 1
    return number - 1


def hostile_sami(seed, size):
    """Structured hostile SAMI: sync lines with odd values, clear lines,
    closing lines, text lines of random bytes, long lines, NULs and mixed
    line ends, about `size` bytes."""
    r = random.Random(seed)
    parts, total = [], 0

    def junk(n):
        return r.randbytes(n).translate(bytes.maketrans(b"\n\r\x1a", b"abc"))

    makers = [
        lambda: b"<SYNC Start=%d><P Class=ENCC>" % r.randrange(-2 ** 34, 2 ** 34),
        lambda: b"<sync start=%d>" % r.randrange(0, 10 ** 7),
        lambda: b"<SyNc StArT=\"%d\">" % r.randrange(100),
        lambda: b"<P Class=ENCC>" + junk(r.randrange(80)) + b"<br>",
        lambda: b"<P>" + junk(r.randrange(2000)),
        lambda: junk(r.randrange(40)),
        lambda: b"<P>&nbsp;",
        lambda: b"&quot;a&gt;b&amp;&QUOT;",
        lambda: b"</BODY>" + junk(5),
        lambda: b"<P>" + b"y" * 10000,
        lambda: b"<P>\0" + junk(10),
        lambda: b"",
    ]
    ends = [b"\r\n", b"\n", b"\r"]
    while total < size:
        part = r.choice(makers)() + r.choice(ends)
        parts.append(part)
        total += len(part)
    return b"".join(parts)


class HostileSubtitles(unittest.TestCase):
    def convert(self, d, data):
        write(d, "in.smi", data)
        out, rc, _ = run("cuevert", ["in.smi", "out.srt"], d, env=CUEVERT_ENV, timeout=300)
        self.assertEqual(rc, 0)
        count = len(text_lines(data, 1024))
        self.assertTrue(out.startswith(oem("\nВходной файл 'in.smi'\nВыходной файл 'out.srt'\n")), out[:100])
        self.assertTrue(out.endswith(oem("Строка %04i\r" % count + OK_LINE)), out[-100:])
        return read(d, "out.srt")

    def test_twenty_megabytes_of_random_and_of_hostile_input(self):
        with WorkDir() as d:
            self.assertEqual(self.convert(d, random_bytes(7, 20 * MB)), b"")
            cues = check_srt(self, self.convert(d, hostile_sami(8, 20 * MB)))
            self.assertGreater(cues, 1000)

    def test_line_of_ten_thousand_characters(self):
        """It comes in pieces of 1023 characters, each a text line of the cue:
        the first holds the text after the tag."""
        with WorkDir() as d:
            srt = self.convert(d, b"<SYNC Start=0>\r\n<P>" + b"y" * 9997 + b"\r\n<SYNC Start=5000>\r\n")
            pieces = [b"y" * 1020] + [b"y" * 1023] * 8 + [b"y" * 793]
            self.assertEqual(srt, b"1\r\n00:00:00,000 --> 00:00:05,000\r\n" + b"".join(p + b"\r\n" for p in pieces)
                             + b"\r\n")

    def test_nul_bytes_end_lines(self):
        with WorkDir() as d:
            srt = self.convert(d, b"<SYNC Start=0\0>\n<P>ab\0cd\n<P>\0x\n<sync\0 start=9>\n<P>e\n")
            self.assertEqual(srt, b"1\r\n00:00:00,000 --> 00:00:03,000\r\nab\r\n<sync\r\ne\r\n\r\n")


if __name__ == "__main__":
    unittest.main()
