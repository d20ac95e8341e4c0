"""End-to-end cases of LumoMD5 and LumoSFV: console bytes, listing bytes and
exit statuses, run in fresh temporary directories."""
import fcntl
import hashlib
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import WorkDir, console, linux_only, read, run, write  # noqa: E402

ENV = {"TZ": "UTC"}
# 2003-05-06 14:03:07 and 2002-11-30 09:15:42, UTC
ABC_TIME = 1052229787
EMPTY_TIME = 1038647742


class Variant:
    def __init__(self, program, ext, default, kind, digest):
        self.program, self.ext, self.default, self.kind, self.digest = program, ext, default, kind, digest

    def entry(self, name, data):
        d = self.digest(data)
        return f"{d} *{name}" if self.kind == "MD5" else f"{name} {d}"

    def result(self, name, data):
        return f"{name} {self.digest(data)}"


MD5 = Variant("LumoMD5", ".md5", "CHECK.MD5", "MD5", lambda d: hashlib.md5(d).hexdigest())
SFV = Variant("LumoSFV", ".sfv", "CRC.SFV", "SFV", lambda d: "%08X" % (zlib.crc32(d) & 0xFFFFFFFF))
VARIANTS = (MD5, SFV)


def dots(size, expected=None):
    """Progress dots of a pass over `size` bytes paced for `expected` bytes."""
    step = (size if expected is None else expected) // 79
    return "." * ((size + 1) // (step + 1))


def line(text):
    return text + " " * max(0, 79 - len(text)) + "\n"


def passed(size, text):
    """Console bytes of one digest pass and its result line."""
    return dots(size) + "\r" + line(text)


def usage(v):
    k = v.kind
    # A POSIX shell would expand the mask: the example quotes it there.
    mask = "*.*" if harness.UNDER_RUNNER else "'*.*'"
    return (f"Check files:  {v.program} <{k}-file>\n"
            f"Create {k}:   {v.program} <file/mask1> <file/mask2>... [{k}-file]\n"
            f"Example - create {v.default} for ALL files (except {k}-files): {v.program} {mask}\n")


def listing_lines(data):
    """The lines of a listing, checking that every one ends with CR LF."""
    assert data.endswith(b"\r\n"), data[-20:]
    body = data[:-2].split(b"\r\n")
    assert all(b"\n" not in l for l in body), data
    return [l.decode("latin-1") for l in body]


class UsageAndRunSelection(unittest.TestCase):
    def test_usage_for_no_argument_and_every_help_switch(self):
        with WorkDir() as d:
            write(d, "a.txt", "x")
            for v in VARIANTS:
                for args in ([], ["-?"], ["/?"], ["-h"], ["-H"], ["/h"], ["/H"], ["-?", "a.txt"]):
                    out, rc, err = run(v.program, args, d)
                    self.assertEqual((out, rc, err), (console(usage(v)), 0, b""), (v.program, args))
                self.assertEqual(sorted(os.listdir(d)), ["a.txt"])

    def test_help_switch_in_second_place_is_a_mask(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            out, rc, _ = run("LumoMD5", ["a.txt", "-?"], d)
            self.assertEqual(rc, 0)
            self.assertEqual(out, console("Creating MD5-file 'CHECK.MD5'\n" + passed(3, MD5.result("a.txt", b"abc"))
                                          + "Task Completed\n"))

    def test_only_listing_names_start_the_verify_run_of_the_first(self):
        with WorkDir() as d:
            for v in VARIANTS:
                out, rc, _ = run(v.program, ["list" + v.ext.upper(), "b" + v.ext], d)
                self.assertEqual(rc, 255)
                self.assertEqual(out, console(f"Checking {v.kind}-file: 'list{v.ext.upper()}'\n"
                                              f"Can't read {v.kind}-file 'list{v.ext.upper()}'. Aborting\n"))

    def test_mask_that_matches_nothing_still_creates_and_finds_nothing(self):
        with WorkDir() as d:
            write(d, "a.md5", "keep me")
            for args in (["*.txt"], ["a.md5", "*.txt"], ["md5"]):
                out, rc, _ = run("LumoMD5", args, d)
                self.assertEqual((out, rc), (console("No Files Found. Aborting\n"), 255), args)
            self.assertEqual(read(d, "a.md5"), b"keep me")
            self.assertFalse(os.path.exists(os.path.join(d, "CHECK.MD5")))


class CreateRun(unittest.TestCase):
    def make_worked_example(self, d):
        write(d, "abc.txt", b"abc", ABC_TIME)
        write(d, "empty.dat", b"", EMPTY_TIME)

    def test_worked_example_listing_and_console(self):
        for v in VARIANTS:
            with WorkDir() as d:
                self.make_worked_example(d)
                out, rc, err = run(v.program, ["abc.txt", "empty.dat"], d, env=ENV)
                self.assertEqual((rc, err), (0, b""))
                self.assertEqual(out, console(f"Creating {v.kind}-file '{v.default}'\n"
                                              + passed(3, v.result("abc.txt", b"abc"))
                                              + passed(0, v.result("empty.dat", b""))
                                              + "Task Completed\n"))
                lines = listing_lines(read(d, v.default))
                self.assertRegex(lines[0], r"^; Generated by %s v1\.0 on \d{4}-\d\d-\d\d at \d\d:\d\d\.\d\d$"
                                 % v.program)
                self.assertEqual(lines[1:], [
                    ";",
                    ";            3  14:03.07 2003-05-06 abc.txt",
                    ";            0  09:15.42 2002-11-30 empty.dat",
                    v.entry("abc.txt", b"abc"),
                    v.entry("empty.dat", b""),
                ])
        self.assertEqual(MD5.entry("abc.txt", b"abc"), "900150983cd24fb0d6963f7d28e17f72 *abc.txt")
        self.assertEqual(SFV.entry("abc.txt", b"abc"), "abc.txt 352441C2")

    def test_mask_collection_skips_listings_directories_and_duplicates(self):
        with WorkDir() as d:
            for name in ("CHECK.MD5", "Old.Md5", "b.txt", "A.dat", "c"):
                write(d, name, name)
            os.mkdir(os.path.join(d, "sub.txt"))
            out, rc, _ = run("LumoMD5", ["*.*", "b.txt", "*.TXT"], d)
            self.assertEqual(rc, 0)
            rows = [l for l in listing_lines(read(d, "CHECK.MD5")) if not l.startswith(";")]
            # name order with letters folded: A.dat, b.txt, c
            self.assertEqual(rows, [MD5.entry(n, n.encode()) for n in ("A.dat", "b.txt", "c")])

    def test_mask_with_a_trailing_dot_finds_the_names_without_one(self):
        with WorkDir() as d:
            for name in ("readme", "a.txt", "Makefile"):
                write(d, name, name)
            out, rc, _ = run("LumoMD5", ["*.", "l.md5"], d)
            self.assertEqual(rc, 0, out)
            rows = [l for l in listing_lines(read(d, "l.md5")) if not l.startswith(";")]
            self.assertEqual(rows, [MD5.entry(n, n.encode()) for n in ("Makefile", "readme")])

    def test_listing_name_anywhere_becomes_the_path(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            for args in (["a.txt", "out.md5"], ["out.md5", "a.txt"]):
                os.remove(os.path.join(d, "out.md5")) if os.path.exists(os.path.join(d, "out.md5")) else None
                out, rc, _ = run("LumoMD5", args, d)
                self.assertEqual(rc, 0, args)
                self.assertTrue(out.startswith(console("Creating MD5-file 'out.md5'\n")))
                self.assertEqual(listing_lines(read(d, "out.md5"))[-1], MD5.entry("a.txt", b"abc"))

    def test_more_than_100_files_lists_the_first_100_and_says_so(self):
        with WorkDir() as d:
            for i in range(150):
                write(d, "f%03d.bin" % i, b"")
            out, rc, _ = run("LumoSFV", ["*.*"], d)
            self.assertEqual(rc, 0)
            self.assertTrue(out.endswith(console("Too many files: only the first 100 are listed\nTask Completed\n")))
            rows = [l for l in listing_lines(read(d, "CRC.SFV")) if not l.startswith(";")]
            self.assertEqual(rows, ["f%03d.bin 00000000" % i for i in range(100)])

    def test_masks_with_a_folder_part_digest_the_files_found_there(self):
        """The listing holds bare names: it names the files of one folder and
        is checked from that folder.  A bare name found again in another
        folder is left out."""
        with WorkDir() as d:
            write(d, "x.bin", "top")
            write(d, "sub/x.bin", "in sub", ABC_TIME)
            write(d, "sub/y.bin", "y", EMPTY_TIME)
            write(d, "sub/deeper/z.bin", "z")
            for v in VARIANTS:
                with self.subTest(program=v.program):
                    listing = "l" + v.ext
                    out, rc, _ = run(v.program, ["sub/x.bin", "sub/*.bin", "x.bin", listing], d, env=ENV)
                    self.assertEqual((out, rc), (console(f"Creating {v.kind}-file '{listing}'\n"
                                                         + passed(6, v.result("x.bin", b"in sub"))
                                                         + passed(1, v.result("y.bin", b"y"))
                                                         + "Task Completed\n"), 0))
                    self.assertEqual(listing_lines(read(d, listing))[2:], [
                        ";            6  14:03.07 2003-05-06 x.bin",
                        ";            1  09:15.42 2002-11-30 y.bin",
                        v.entry("x.bin", b"in sub"),
                        v.entry("y.bin", b"y"),
                    ])
                    # checked from the folder it names, and only from there
                    out, rc, _ = run(v.program, ["../" + listing], os.path.join(d, "sub"))
                    self.assertEqual((out.count(b" - OK"), rc), (2, 0), out)
                    out, rc, _ = run(v.program, [listing], d)
                    self.assertEqual((out.count(b" - BAD"), out.count(b"y.bin - MISS"), rc), (1, 1, 0), out)

    def test_listing_that_cannot_be_written(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            for v in VARIANTS:
                path = "nodir/x" + v.ext
                out, rc, _ = run(v.program, ["a.txt", path], d)
                self.assertEqual((out, rc), (console(f"Creating {v.kind}-file '{path}'\n"
                                                     f"Can't write {v.kind}-file '{path}'. Aborting\n"), 255))

    @linux_only
    def test_listing_on_a_full_device_is_a_failure(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            os.symlink("/dev/full", os.path.join(d, "full.md5"))
            out, rc, _ = run("LumoMD5", ["a.txt", "full.md5"], d)
            self.assertEqual((out, rc), (console("Creating MD5-file 'full.md5'\n"
                                                 "Can't write MD5-file 'full.md5'. Aborting\n"), 255))

    @linux_only
    def test_console_pipe_closed_early_still_writes_the_whole_listing(self):
        with WorkDir() as d:
            for i in range(3):
                write(d, "f%d" % i, bytes(200000))
            r, w = os.pipe()
            os.close(r)
            proc = subprocess.run([harness.program("LumoMD5"), "*"], cwd=d, stdout=w, stderr=subprocess.PIPE)
            os.close(w)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            rows = [l for l in listing_lines(read(d, "CHECK.MD5")) if not l.startswith(";")]
            self.assertEqual(rows, [MD5.entry("f%d" % i, bytes(200000)) for i in range(3)])

    def test_dot_counts_and_long_names(self):
        with WorkDir() as d:
            sizes = [78, 79, 157, 158, 1000]
            names = []
            for s in sizes:
                names.append("s%d" % s)
                write(d, names[-1], bytes(range(256)) * (s // 256) + bytes(s % 256))
            long_name = "n" * 240 + "%s%d.txt"
            write(d, long_name, "x")
            out, rc, _ = run("LumoSFV", names + [long_name], d)
            self.assertEqual(rc, 0)
            expected = "Creating SFV-file 'CRC.SFV'\n"
            for n, s in zip(names, sizes):
                expected += passed(s, SFV.result(n, read(d, n)))
            expected += passed(1, SFV.result(long_name, b"x")) + "Task Completed\n"
            self.assertEqual(out, console(expected))
            self.assertEqual([len(dots(s)) for s in (0, 78, 79, 157, 158, 1000000)], [1, 79, 40, 79, 53, 78])

    @linux_only
    def test_result_lines_are_padded_to_79_columns_of_the_console(self):
        """A UTF-8 console shows a multibyte character in one column (a wide
        one in two): the blanks after the digest cover the whole dot row.  A
        single-byte console, and ASCII names anywhere, pad by bytes."""
        cases = [  # name, columns it takes on a UTF-8 terminal
            ("Привет мир.bin".encode(), 14),
            ("中文.txt".encode(), 8),
            (b"\xff\xfe.bin", 6),
            (b"plain.txt", 9),
        ]
        for locale, by_columns in (("C.UTF-8", True), ("ru_RU.KOI8-R", False)):
            for name, width in cases:
                with self.subTest(locale=locale, name=name), WorkDir() as d:
                    with open(os.path.join(d.encode(), name), "wb") as f:
                        f.write(b"abc")
                    out, rc, _ = run("LumoMD5", [name], d, env={"LC_ALL": locale})
                    self.assertEqual(rc, 0)
                    text = name + b" " + MD5.digest(b"abc").encode()
                    shown = width + len(text) - len(name) if by_columns else len(text)
                    self.assertEqual(out.split(b"\r")[1], text + b" " * (79 - shown) + b"\nTask Completed\n")


class VerifyRun(unittest.TestCase):
    def test_ok_bad_miss_in_listing_order(self):
        for v in VARIANTS:
            with WorkDir() as d:
                write(d, "abc.txt", "abc")
                write(d, "empty.dat", "")
                write(d, "z.bin", "zz")
                out, rc, _ = run(v.program, ["abc.txt", "empty.dat", "z.bin"], d)
                self.assertEqual(rc, 0)
                os.remove(os.path.join(d, "empty.dat"))
                write(d, "abc.txt", "")
                out, rc, _ = run(v.program, [v.default], d)
                self.assertEqual(rc, 0)
                if v is MD5:
                    bad = ("abc.txt - BAD (MD5 is d41d8cd98f00b204e9800998ecf8427e, "
                           "Need 900150983cd24fb0d6963f7d28e17f72)")
                else:
                    bad = "abc.txt - BAD (CRC is 00000000, Need 352441C2)"
                self.assertEqual(out, console(f"Checking {v.kind}-file: '{v.default}'\n" + passed(0, bad)
                                              + line("empty.dat - MISS") + passed(2, "z.bin - OK")
                                              + "Task Completed\n"))

    def test_reader_rules(self):
        """Comments anywhere, LF or CR LF, Ctrl-Z, missing final line end,
        blanks in names, small SFV digits, unusable lines passed over."""
        abc_md5 = hashlib.md5(b"abc").hexdigest()
        cases = [
            (MD5, b"; c\r\n" + abc_md5.encode() + b" *my file.txt\r\n;x\r\n" + abc_md5.encode() + b" *abc.txt",
             ["my file.txt - OK", "abc.txt - OK"]),
            (MD5, abc_md5.encode() + b"  *abc.txt\n" + abc_md5.upper().encode() + b"  abc.txt\n"
             b"short *abc.txt\n\n  ; not a comment but an entry *abc.txt\n" + abc_md5.encode() + b" *abc.txt\x1a"
             + abc_md5.encode() + b" *after-ctrl-z\n",
             ["abc.txt - OK", "abc.txt - OK", "abc.txt - BAD", "abc.txt - OK"]),
            (SFV, b"my file.txt 352441c2\r\nabc.txt 352441C2\nabc.txt zzzzzzzz\nshort\n" + b"n" * 300 + b" 00000000\n",
             ["my file.txt - OK", "abc.txt - OK"]),
        ]
        for v, listing, results in cases:
            with WorkDir() as d:
                write(d, "abc.txt", "abc")
                write(d, "my file.txt", "abc")
                write(d, "l" + v.ext, listing)
                out, rc, _ = run(v.program, ["l" + v.ext], d)
                self.assertEqual(rc, 0)
                text = out.decode("latin-1").replace("\r\n", "\n")
                got = [l.split("\r")[-1].rstrip(" ").split(" (")[0] for l in text.split("\n")[1:-2]]
                self.assertEqual(got, results, listing)

    def test_more_than_100_entries_checks_the_first_100_and_says_so(self):
        with WorkDir() as d:
            write(d, "a", "")
            write(d, "x.sfv", "a 00000000\n" * 101)
            out, rc, _ = run("LumoSFV", ["x.sfv"], d)
            self.assertEqual(rc, 0)
            self.assertEqual(out, console("Checking SFV-file: 'x.sfv'\n" + passed(0, "a - OK") * 100
                                          + "Too many entries: only the first 100 are checked\nTask Completed\n"))

    def test_empty_listing_and_names_relative_to_the_current_directory(self):
        with WorkDir() as d:
            write(d, "empty.md5", "")
            write(d, "sub/CHECK.MD5", hashlib.md5(b"top").hexdigest() + " *t.txt\n")
            write(d, "t.txt", "top")
            write(d, "sub/t.txt", "sub")
            out, rc, _ = run("LumoMD5", ["empty.md5"], d)
            self.assertEqual((out, rc), (console("Checking MD5-file: 'empty.md5'\nTask Completed\n"), 0))
            out, rc, _ = run("LumoMD5", ["sub/CHECK.MD5"], d)
            self.assertEqual((out, rc), (console("Checking MD5-file: 'sub/CHECK.MD5'\n" + passed(3, "t.txt - OK")
                                                 + "Task Completed\n"), 0))

    def test_directory_in_place_of_a_listed_file_is_missing(self):
        with WorkDir() as d:
            os.mkdir(os.path.join(d, "dir"))
            write(d, "l.sfv", "dir 00000000\n")
            out, rc, _ = run("LumoSFV", ["l.sfv"], d)
            self.assertEqual((out, rc), (console("Checking SFV-file: 'l.sfv'\n" + line("dir - MISS")
                                                 + "Task Completed\n"), 0))


@linux_only
class Interoperation(unittest.TestCase):
    """Listings pass between our programs and md5sum / rhash."""

    def setUp(self):
        self.rhash = shutil.which("rhash")

    def make_files(self, d):
        files = {"a.txt": b"abc", "my file.bin": bytes(range(256)) * 40, "e": b""}
        for n, data in files.items():
            write(d, n, data)
        return sorted(files)

    def test_md5sum_checks_our_listing_and_we_check_its(self):
        with WorkDir() as d:
            names = self.make_files(d)
            _, rc, _ = run("LumoMD5", names, d)
            self.assertEqual(rc, 0)
            # md5sum warns about the comment lines and checks every entry
            checked = subprocess.run(["md5sum", "-c", "CHECK.MD5"], cwd=d, check=True, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout
            self.assertEqual(checked.count(b": OK\n"), len(names), checked)
            for flag in ([], ["-b"]):
                made = subprocess.run(["md5sum"] + flag + names, cwd=d, check=True, stdout=subprocess.PIPE).stdout
                write(d, "theirs.md5", made)
                out, rc, _ = run("LumoMD5", ["theirs.md5"], d)
                self.assertEqual(rc, 0)
                self.assertEqual(out.count(b" - OK"), len(names), (flag, out))

    def test_rhash_checks_our_sfv_and_we_check_its(self):
        if not self.rhash:
            self.skipTest("rhash is not installed")
        with WorkDir() as d:
            names = self.make_files(d)
            _, rc, _ = run("LumoSFV", names, d)
            self.assertEqual(rc, 0)
            subprocess.run(["rhash", "-c", "CRC.SFV"], cwd=d, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            made = subprocess.run(["rhash", "--sfv"] + names, cwd=d, check=True, stdout=subprocess.PIPE).stdout
            write(d, "theirs.sfv", made)
            out, rc, _ = run("LumoSFV", ["theirs.sfv"], d)
            self.assertEqual(rc, 0)
            self.assertEqual(out.count(b" - OK"), len(names), out)


LEFT_OUT = ("Names that a listing cannot hold are left out (a line end, Ctrl-Z, ';' first in SFV, "
            "or a character outside the system's code page)\n")


@linux_only
class LeftOutNames(unittest.TestCase):
    def test_each_left_out_name_is_named_and_more_than_20_are_counted(self):
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            for i in range(25):
                write(d, "n%02d\nx\x1b[2K" % i, "")
            out, rc, _ = run("LumoMD5", ["*", "l.md5"], d)
            self.assertEqual(rc, 0)
            tail = LEFT_OUT + "".join("  n%02d?x?[2K\n" % i for i in range(20)) + "  ... and 5 more\nTask Completed\n"
            self.assertTrue(out.endswith(tail.encode()), out[-300:])

    def test_a_match_whose_path_is_too_long_to_open_is_named(self):
        """The folder part fits a mask, the folder and the name do not fit a
        path; the file next to it with a short name is listed."""
        with WorkDir() as d:
            parts = ["d%03d" % i + "x" * 245 for i in range(16)]
            fd = os.open(d, os.O_RDONLY)
            for part in parts:
                os.mkdir(part, dir_fd=fd)
                inner = os.open(part, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = inner
            long_name = "f" * 120
            for name, data in ((long_name, b"long"), ("ok", b"abc")):
                f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(f, data)
                os.close(f)
            os.close(fd)
            mask = "/".join(parts) + "/*"
            self.assertLess(len(mask), 4096)
            out, rc, _ = run("LumoMD5", [mask, "l.md5"], d)
            self.assertEqual(rc, 0)
            self.assertEqual(out, console("Creating MD5-file 'l.md5'\n" + passed(3, MD5.result("ok", b"abc"))
                                          + LEFT_OUT + "  " + long_name + "\nTask Completed\n"))


def run_on_terminal(program, args, cwd, columns, env=None):
    """Runs a program with a pseudo-terminal of `columns` columns as its
    standard output; returns what the terminal got (its CR LF as "\n") and
    the exit status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    full_env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
    full_env.pop("NO_COLOR", None)
    full_env.update(env or {})
    proc = subprocess.Popen([harness.program(program)] + args, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    seen = b""
    while True:
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: the program has closed its side
            break
        if not piece:
            break
        seen += piece
    os.close(master)
    _, err = proc.communicate(timeout=60)
    assert err == b"", err
    return seen.replace(b"\r\n", b"\n"), proc.returncode


@linux_only
class OnATerminal(unittest.TestCase):
    """What a terminal shows, beside the bytes a pipe gets (the other cases)."""

    RED, YELLOW, PLAIN = b"\x1b[31m", b"\x1b[33m", b"\x1b[0m"

    def make(self, d):
        write(d, "a.bin", bytes(1000))
        # CR, ESC, DEL and the C1 control U+009B (CSI)
        evil = b"evil\r\x1b[1A\x7f\xc2\x9b.bin"
        with open(os.path.join(d.encode(), evil), "wb") as f:
            f.write(b"x")
        write(d, "l.md5", f"{md5_hex(bytes(1000))} *a.bin\n".encode() + md5_hex(b"").encode() + b" *" + evil
              + f"\n{md5_hex(b'')} *gone\n".encode())

    def test_narrow_terminal_rows_never_wrap_and_wide_ones_keep_todays_bytes(self):
        """1000 bytes make 77 moments and 1 byte 2: as many dots from 80
        columns on, fewer on a narrower terminal (at least one), where the
        padding ends one column short of the width too.  0 columns is a
        terminal that does not say."""
        bad = "evil??[1A??.bin - BAD (MD5 is %s, Need %s)" % (md5_hex(b"x"), md5_hex(b""))
        for columns, dots, evil_dots, pad_to in ((40, 39, 1, 39), (20, 19, 1, 19), (80, 77, 2, 79),
                                                 (200, 77, 2, 79), (0, 77, 2, 79)):
            with self.subTest(columns=columns), WorkDir() as d:
                self.make(d)
                out, rc = run_on_terminal("LumoMD5", ["l.md5"], d, columns, {"NO_COLOR": "1"})
                self.assertEqual(rc, 0)
                pad = lambda text: text + " " * max(0, pad_to - len(text)) + "\n"
                self.assertEqual(out, ("Checking MD5-file: 'l.md5'\n" + "." * dots + "\r" + pad("a.bin - OK")
                                       + "." * evil_dots + "\r" + pad(bad) + pad("gone - MISS")
                                       + "Task Completed\n").encode())

    def test_bad_and_miss_in_red_skip_in_yellow_unless_colour_is_off(self):
        with WorkDir() as d:
            self.make(d)
            out, rc = run_on_terminal("LumoMD5", ["l.md5"], d, 80)
            self.assertEqual(rc, 0)
            self.assertIn(b"\ra.bin - OK ", out)
            self.assertIn(b"\revil??[1A??.bin - " + self.RED + b"BAD (MD5 is ", out)
            self.assertIn(b"gone - " + self.RED + b"MISS" + self.PLAIN + b" " * 68 + b"\n", out)
            self.assertEqual(out.count(self.PLAIN), 2)
            for env in ({"NO_COLOR": "1"}, {"TERM": "dumb"}):
                out, _ = run_on_terminal("LumoMD5", ["l.md5"], d, 80, env)
                self.assertNotIn(b"\x1b", out, env)
            # An empty NO_COLOR leaves colour on.
            out, _ = run_on_terminal("LumoMD5", ["l.md5"], d, 80, {"NO_COLOR": ""})
            self.assertIn(self.RED, out)


    def test_skip_in_yellow(self):
        """ESC typed on the terminal (its input too) while the pass over a
        FIFO waits: the FIFO's line is SKIP, in yellow."""
        with WorkDir() as d:
            os.mkfifo(os.path.join(d, "pipe"))
            writer = os.open(os.path.join(d, "pipe"), os.O_RDWR)
            write(d, "l.md5", f"{md5_hex(b'')} *pipe\n")
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
            env.pop("NO_COLOR", None)
            proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, env=env, stdin=slave,
                                    stdout=slave, stderr=subprocess.PIPE)
            os.close(slave)
            seen = b""
            try:
                def wait_for(pattern):
                    nonlocal seen
                    deadline = time.monotonic() + 30
                    while pattern not in seen and time.monotonic() < deadline:
                        if select.select([master], [], [], 0.1)[0]:
                            seen += os.read(master, 65536)
                    self.assertIn(pattern, seen)
                os.write(writer, b"x")
                wait_for(b"\n.")  # the first dot: the pass is under way
                os.write(master, b"\x1b")
                # Each byte is a moment; one of them, once the key has been
                # read, sees ESC.
                deadline = time.monotonic() + 30
                while b"Task Completed" not in seen and time.monotonic() < deadline:
                    os.write(writer, b"y")
                    if select.select([master], [], [], 0.3)[0]:
                        seen += os.read(master, 65536)
                wait_for(b"Task Completed")
                proc.wait(timeout=60)
            finally:
                os.close(writer)
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                os.close(master)
            self.assertIn(b"\rpipe - " + self.YELLOW + b"SKIP" + self.PLAIN + b" " * 68, seen)


@linux_only
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class ConsoleWrites(unittest.TestCase):
    def console_writes(self, d, stdout):
        """The number of writes to standard output of a create run of 100
        small files."""
        trace = os.path.join(d, "trace")
        # (LeakSanitizer cannot run under a tracer.)
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=write,writev", "-e", "signal=none", "-o", trace,
                        harness.program("LumoMD5"), "f*", "l.md5"], cwd=d, stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.DEVNULL, env=env, check=True, timeout=120)
        with open(trace) as f:
            return sum(1 for l in f if re.search(r"\bwritev?\(1,", l))

    def test_a_pipe_gets_few_writes_and_a_terminal_every_line_at_once(self):
        with WorkDir() as d:
            for i in range(100):
                write(d, "f%03d" % i, bytes([i]) * 4096)
            with tempfile.TemporaryFile() as out:
                self.assertLess(self.console_writes(d, out), 20)
                out.seek(0)
                self.assertEqual(out.read().count(b"\n"), 102)
            master, slave = pty.openpty()
            try:
                reader = threading.Thread(target=lambda: drain(master), daemon=True)
                reader.start()
                self.assertGreaterEqual(self.console_writes(d, slave), 100)
            finally:
                os.close(slave)
                reader.join(timeout=10)
                os.close(master)


@linux_only
class HeldLinesOnAPipe(unittest.TestCase):
    def test_a_held_line_is_out_before_a_fifo_waits_for_its_writer(self):
        """The result line of a.txt is held on a pipe; a listed FIFO whose
        writer has not come yet must not keep it there."""
        with WorkDir() as d:
            write(d, "a.txt", "abc")
            os.mkfifo(os.path.join(d, "pipe"))
            write(d, "l.md5", f"{md5_hex(b'abc')} *a.txt\n{md5_hex(b'')} *pipe\n")
            proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                seen = b""
                deadline = time.monotonic() + 10
                while b"a.txt - OK" not in seen and time.monotonic() < deadline:
                    if select.select([proc.stdout], [], [], 0.1)[0]:
                        seen += os.read(proc.stdout.fileno(), 65536)
                self.assertIn(b"a.txt - OK", seen)
                self.assertIsNone(proc.poll())
                os.close(os.open(os.path.join(d, "pipe"), os.O_WRONLY))
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertTrue((seen + out).endswith(b"pipe - OK" + b" " * 70 + b"\nTask Completed\n"), seen + out)


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def crc_hex(data):
    return "%08X" % (zlib.crc32(data) & 0xFFFFFFFF)


def our_verdicts(out):
    """(name, verdict) of each result line; a name may hold a line feed."""
    text = out.replace(b"\r\n", b"\n") if harness.CONSOLE_CRLF else out
    return [(m.group(1), m.group(2)) for m in
            re.finditer(rb"\n\.*\r?(.+?) - (OK|BAD|MISS|SKIP)(?: \([^)]*\))? *(?=\n)", text, re.S)]


def md5sum_verdicts(out):
    """(name, verdict) of each line of `md5sum -c`, its escapes undone."""
    found = []
    for line in out.split(b"\n"):
        if not line:
            continue
        name, said = line.rsplit(b": ", 1)
        if name.startswith(b"\\"):
            name = name[1:].replace(b"\\n", b"\n").replace(b"\\\\", b"\\")
        found.append((name, {b"OK": b"OK", b"FAILED": b"BAD", b"FAILED open or read": b"MISS"}[said]))
    return found


def rhash_verdicts(out):
    """(name, verdict) of each line of `rhash -c`."""
    said = {b"OK": b"OK", b"ERR": b"BAD", b"No such file or directory": b"MISS"}
    return [(m.group(1), said[m.group(2)]) for m in
            re.finditer(rb"^(.+?)\s{2,}(OK|ERR|No such file or directory) ?$", out, re.M)]


class ListingsOfOtherTools(unittest.TestCase):
    """Real-looking listings of other tools, verified by our programs and by
    md5sum -c or rhash -c, over the same files."""

    FILES = {"a.txt": b"abc", "my file.bin": bytes(range(256)) * 4, "e": b"", "dir5/a": b"dir5 a"}
    # Names that only POSIX file systems hold: a backslash, a line feed.
    POSIX_FILES = {"back\\slash": b"bs", "new\nline": b"nl"}

    def cases(self):
        a, my, e, d5 = (self.FILES[n] for n in ("a.txt", "my file.bin", "e", "dir5/a"))
        bs, nl = (self.POSIX_FILES[n] for n in ("back\\slash", "new\nline"))
        ok, bad, miss = b"OK", b"BAD", b"MISS"
        common = [(b"a.txt", ok), (b"my file.bin", ok), (b"e", bad), (b"gone.txt", miss)]
        return [
            # layout, variant, listing, our verdicts, the peer's where they differ, POSIX names
            ("md5sum text", MD5, f"{md5_hex(a)}  a.txt\n{md5_hex(my)}  my file.bin\n{md5_hex(b'x')}  e\n"
             f"{md5_hex(e)}  gone.txt\n", common, None, False),
            ("md5sum binary", MD5, f"{md5_hex(a)} *a.txt\n{md5_hex(my)} *my file.bin\n{md5_hex(b'x')} *e\n"
             f"{md5_hex(e)} *gone.txt\n", common, None, False),
            ("md5sum --tag", MD5, f"MD5 (a.txt) = {md5_hex(a)}\nMD5 (my file.bin) = {md5_hex(my).upper()}\n"
             f"MD5 (e) = {md5_hex(b'x')}\nMD5 (gone.txt) = {md5_hex(e)}\n", common, None, False),
            ("md5sum escaped", MD5, f"\\{md5_hex(bs)}  back\\\\slash\n\\{md5_hex(nl)} *new\\nline\n"
             f"\\MD5 (back\\\\slash) = {md5_hex(b'x')}\n\\{md5_hex(a)}  a.txt\\q\n",
             [(b"back\\slash", ok), (b"new\nline", ok), (b"back\\slash", bad)], None, True),
            ("# comments", MD5, f"# MD5SUMS of the release, made by md5sum\n#{md5_hex(a)[1:]} *a.txt\n"
             f"{md5_hex(a)}  a.txt\n# the *.iso files\n", [(b"a.txt", ok)], None, False),
            ("CR CR LF", MD5, f"{md5_hex(a)}  a.txt\r\r\n{md5_hex(e)} *e\r\r\nMD5 (e) = {md5_hex(e)}\r\r\n",
             [(b"a.txt", ok), (b"e", ok), (b"e", ok)], [(b"a.txt\r", miss), (b"e\r", miss)], False),
            ("Windows paths", MD5, f"{md5_hex(d5)} *dir5\\a\r\n{md5_hex(a)} *dir5\\gone\r\n",
             [(b"dir5\\a", ok), (b"dir5\\gone", miss)], [(b"dir5\\a", miss), (b"dir5\\gone", miss)], False),
            ("rhash --sfv", SFV, "; Generated by RHash v1.4.3 on 2024-05-06 at 14:05.09\r\n"
             "; Written by the RHash authors\r\n;\r\n;            3  14:03.07 2024-05-06 a.txt\r\n"
             f";         1024  14:03.07 2024-05-06 my file.bin\r\na.txt {crc_hex(a)}\r\n"
             f"my file.bin {crc_hex(my)}\r\ne {crc_hex(b'x')}\r\ngone.txt 00000000\r\n", common, None, False),
            ("cksfv", SFV, "; Generated by cksfv v1.3.15 on 2024-05-06 at 14:05.09\n"
             "; Project web site: http://www.iki.fi/shd/foss/cksfv/\n;\n"
             ";            3  14:03.07 2024-05-06 a.txt\n"
             f"a.txt {crc_hex(a).lower()}\nmy file.bin {crc_hex(my)}\ne {crc_hex(b'x')}\ngone.txt 00000000\n",
             common, None, False),
            ("SFV CR CR LF and Windows paths", SFV, f"a.txt {crc_hex(a)}\r\r\ndir5\\a {crc_hex(d5)}\r\r\n",
             [(b"a.txt", ok), (b"dir5\\a", ok)], None, False),
        ]

    def peer(self, v, d, listing):
        """The peer's verdicts, or None where it is not installed."""
        tool = ["md5sum", "-c"] if v is MD5 else ["rhash", "-c"]
        if not shutil.which(tool[0]):
            return None
        proc = subprocess.run(tool + [listing], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return md5sum_verdicts(proc.stdout) if v is MD5 else rhash_verdicts(proc.stdout)

    def test_verdicts_of_each_layout_beside_the_peers(self):
        for layout, v, listing, ours, theirs, posix_names in self.cases():
            if posix_names and harness.UNDER_RUNNER:
                continue
            with self.subTest(layout=layout), WorkDir() as d:
                files = dict(self.FILES, **(self.POSIX_FILES if posix_names else {}))
                for name, data in files.items():
                    write(d, name, data)
                write(d, "l" + v.ext, listing.encode("latin-1"))
                out, rc, _ = run(v.program, ["l" + v.ext], d)
                self.assertEqual(rc, 0)
                self.assertTrue(out.endswith(console("Task Completed\n")), out)
                self.assertEqual(our_verdicts(out), ours, out)
                if not harness.UNDER_RUNNER:
                    peer = self.peer(v, d, "l" + v.ext)
                    if peer is not None:
                        self.assertEqual(peer, theirs if theirs is not None else ours)


if __name__ == "__main__":
    unittest.main()
