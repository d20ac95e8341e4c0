"""Cases of the Windows programs that only a Windows build has: arguments
reach the programs with their wildcards unexpanded, and listings and SRT
files made by the .exe files are the same bytes as those of the Linux build,
each side reading the other's."""
import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
from harness import WorkDir, read, run, write  # noqa: E402

LINUX_BIN_DIR = os.environ.get("LUMO_LINUX_BIN_DIR", "")
# 2003-05-06 14:03:07 and 2002-11-30 09:15:42, UTC
ABC_TIME = 1052229787
EMPTY_TIME = 1038647742

# The machine's own time zone on both sides.
NO_TZ = {k: v for k, v in os.environ.items() if k != "TZ"}


def run_linux(name, args, cwd):
    proc = subprocess.run([os.path.join(LINUX_BIN_DIR, name)] + list(args), cwd=cwd, env=NO_TZ,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return proc.stdout, proc.returncode & 0xFF


def run_windows(name, args, cwd):
    saved = os.environ.pop("TZ", None)
    try:
        out, rc, _ = run(name, args, cwd)
    finally:
        if saved is not None:
            os.environ["TZ"] = saved
    return out, rc


def linux_program_missing(name):
    return not os.access(os.path.join(LINUX_BIN_DIR, name), os.X_OK)


class ArgumentsArriveAsTyped(unittest.TestCase):
    """A listing matching the mask exists, so an expanded mask would verify
    it; the program must instead see the mask itself."""

    def test_masks_are_not_expanded_by_the_runtime(self):
        with WorkDir() as d:
            write(d, "abc.txt", "abc")
            write(d, "a.md5", hashlib.md5(b"abc").hexdigest() + " *abc.txt\n")
            write(d, "a.sfv", "abc.txt 352441C2\n")
            for program, kind, mask in (("LumoMD5", "MD5", "*.md5"), ("LumoSFV", "SFV", "*.sfv")):
                out, rc, _ = run(program, [mask], d)
                self.assertEqual((out, rc), (harness.console(f"Checking {kind}-file: '{mask}'\n"
                                                             f"Can't read {kind}-file '{mask}'. Aborting\n"), 255))

    def test_converter_opens_the_name_as_typed(self):
        if not os.path.exists(harness.program("cuevert")):
            self.skipTest("cuevert is not built")
        with WorkDir() as d:
            write(d, "a.smi", "<SYNC Start=0><P>x\n")
            out, rc, _ = run("cuevert", ["?.smi", "out.srt"], d)
            self.assertIn(b"'?.smi'", out)
            self.assertEqual(rc, 35 + len("?.smi"))
            self.assertFalse(os.path.exists(os.path.join(d, "out.srt")))


class FolderParts(unittest.TestCase):
    def test_a_backslash_ends_the_folder_part_of_a_mask(self):
        with WorkDir() as d:
            write(d, "x.bin", "top")
            write(d, "sub/deeper/x.bin", "deeper")
            for mask in ("sub\\deeper\\*.bin", "sub/deeper\\x.bin", "sub\\deeper/x.bin"):
                with self.subTest(mask=mask):
                    out, rc, _ = run("LumoMD5", [mask, "l.md5"], d)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(read(d, "l.md5").split(b"\r\n")[-2],
                                     hashlib.md5(b"deeper").hexdigest().encode() + b" *x.bin")


class NamesOutsideTheAnsiCodePage(unittest.TestCase):
    """The search hands on a name only when it has an exact form in the ANSI
    code page, in which the programs open files: no replacement character,
    no best-fit substitute (which could name another file).  Other names are
    left out, and the run says so.  Wine takes the code page from LC_ALL of
    each program it starts."""

    LEFT_OUT = (b"Names that a listing cannot hold are left out (a line end, Ctrl-Z, ';' first in SFV, "
                b"or a character outside the system's code page)\n")
    FILES = {"a.txt": b"abc", "Ab.txt": b"plain", "Āb.txt": b"macron", "Привет.txt": b"hi"}

    def check(self, lc_all, listed, left_out):
        with WorkDir() as d:
            for name, data in self.FILES.items():
                write(d, name, data)
            out, rc, _ = run("LumoMD5", ["*.*"], d, env={"LC_ALL": lc_all})
            self.assertEqual(rc, 0, out)
            rows = [l for l in read(d, "CHECK.MD5").split(b"\r\n") if l and not l.startswith(b";")]
            # in the search's order, which is the file system's under wine
            self.assertEqual(sorted(rows), sorted(hashlib.md5(self.FILES[n]).hexdigest().encode() + b" *"
                                                  + n.encode(code_page) for n, code_page in listed))
            # each left-out name follows, as its stand-in shows it
            text = out.replace(b"\r\n", b"\n")
            self.assertIn(self.LEFT_OUT, text)
            tail = text[text.index(self.LEFT_OUT) + len(self.LEFT_OUT):].split(b"\n")
            self.assertEqual(tail[-2:], [b"Task Completed", b""], out)
            self.assertEqual(sorted(tail[:-2]), sorted(b"  " + n for n in left_out), out)
            out, rc, _ = run("LumoMD5", ["CHECK.MD5"], d, env={"LC_ALL": lc_all})
            self.assertEqual((rc, out.count(b" - OK")), (0, len(listed)), out)

    def test_left_out_names_are_named_also_when_no_file_is_left(self):
        with WorkDir() as d:
            write(d, "Āb.txt", b"macron")
            out, rc, _ = run("LumoMD5", ["*.*"], d, env={"LC_ALL": "C.UTF-8"})
            self.assertEqual((out.replace(b"\r\n", b"\n"), rc),
                             (self.LEFT_OUT + b"  ?b.txt\nNo Files Found. Aborting\n", 255))
            self.assertFalse(os.path.exists(os.path.join(d, "CHECK.MD5")))

    def test_western_code_page_leaves_out_cyrillic(self):
        self.check("C.UTF-8", [("a.txt", "cp1252"), ("Ab.txt", "cp1252")], [b"?b.txt", b"??????.txt"])

    def test_cyrillic_code_page_lists_it(self):
        self.check("ru_RU.UTF-8", [("a.txt", "cp1251"), ("Ab.txt", "cp1251"),
                                   ("Привет.txt", "cp1251")], [b"?b.txt"])


@unittest.skipIf(linux_program_missing("LumoMD5"), "the Linux build is not there")
class ListingsAcrossPlatforms(unittest.TestCase):
    FILES = {
        "abc.txt": (b"abc", ABC_TIME),
        "empty.dat": (b"", EMPTY_TIME),
        "my file.bin": (bytes(range(256)) * 40, ABC_TIME + 86400 * 200),
        "Zed.TXT": (b"Z" * 1000, EMPTY_TIME - 86400 * 365 * 20),
        "_under": (b"\r\n\x1a\n", ABC_TIME + 1),
    }

    def make_files(self, d):
        for name, (data, mtime) in self.FILES.items():
            write(d, name, data, mtime)

    def check(self, program, listing):
        with WorkDir() as win, WorkDir() as lin:
            self.make_files(win)
            self.make_files(lin)
            out, rc = run_windows(program, ["*.*"], win)
            self.assertEqual(rc, 0, out)
            out, rc = run_linux(program, ["*.*"], lin)
            self.assertEqual(rc, 0, out)
            made_win, made_lin = read(win, listing), read(lin, listing)
            self.assertEqual(made_win.split(b"\r\n", 1)[1], made_lin.split(b"\r\n", 1)[1])
            self.assertEqual(made_win.count(b"\r\n"), 2 + 2 * len(self.FILES))
            # each side checks the other's listing
            write(win, "other" + listing[-4:], made_lin)
            write(lin, "other" + listing[-4:], made_win)
            for side, runner, d in (("windows", run_windows, win), ("linux", run_linux, lin)):
                out, rc = runner(program, ["other" + listing[-4:]], d)
                self.assertEqual(rc, 0, (side, out))
                self.assertEqual(out.count(b" - OK"), len(self.FILES), (side, out))

    def test_md5_listings(self):
        self.check("LumoMD5", "CHECK.MD5")

    @unittest.skipIf(linux_program_missing("LumoSFV"), "the Linux LumoSFV is not there")
    def test_sfv_listings(self):
        self.check("LumoSFV", "CRC.SFV")


@unittest.skipIf(linux_program_missing("cuevert"), "the Linux cuevert is not there")
class SubtitlesAcrossPlatforms(unittest.TestCase):
    SAMI = (b"<SAMI>\r\n<BODY>\r\n<SYNC Start=1000><P Class=RU>\xcf\xf0\xe8\xe2\xe5\xf2<br>\r\n"
            b"<P>&quot;two&quot; &gt; one\n<SYNC Start=3723004><P>&nbsp;\r\n"
            b"<sync start=5000><P>lone\rcr\r\n<SYNC Start=360000000><P>last\x1aignored\r\n</BODY>\r\n")

    def test_srt_files_are_the_same_bytes(self):
        with WorkDir() as win, WorkDir() as lin:
            write(win, "in.smi", self.SAMI)
            write(lin, "in.smi", self.SAMI)
            _, rc = run_windows("cuevert", ["in.smi", "out.srt"], win)
            self.assertEqual(rc, 0)
            _, rc = run_linux("cuevert", ["in.smi", "out.srt"], lin)
            self.assertEqual(rc, 0)
            self.assertEqual(read(win, "out.srt"), read(lin, "out.srt"))
            self.assertIn(b"\r\n\r\n", read(win, "out.srt"))


if __name__ == "__main__":
    unittest.main()
