"""End-to-end cases of cuevert: console bytes, exit statuses and the SRT
bytes on disk, run in fresh temporary directories.

The console texts are Russian; LUMO_CONSOLE_ENCODING names the encoding the
console shows them in (utf-8, the default, under LC_ALL=C.UTF-8, which these
cases set for the Linux build; cp866 for a Windows console)."""
import os
import select
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SOURCE_DIR, UNDER_RUNNER, WorkDir, console, linux_only,  # noqa: E402
                     program, read, read_until, run, write)

ENCODING = os.environ.get("LUMO_CONSOLE_ENCODING", "utf-8")
ENV = {} if UNDER_RUNNER else {"LC_ALL": "C.UTF-8"}

USAGE = ("\nИспользование:\n cuevert <file1> <file2>\n"
         "   file1 - Исходный файл субтитров 'smi'\n"
         "   file2 - Создаваемый файл субтитров 'srt'\n")
READ_FAILURE = "Ошибка открытия файла на чтение '{}'\n"
WRITE_FAILURE = "Ошибка открытия файла на запись '{}'\n"
BANNER = "\nВходной файл '{}'\nВыходной файл '{}'\n"
OK_LINE = "OK!" + " " * 43 + "\n"

SAMPLE = os.path.join(SOURCE_DIR, "sample", "night_train.smi")
SAMPLE_SRT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "night_train.srt")


def oem(text, encoding=ENCODING):
    """Console bytes of a Russian text."""
    return console(text.encode(encoding))


def counter(lines):
    return "".join("Строка %04i\r" % n for n in range(1, lines + 1))


def converted(source, target, lines):
    """Console bytes of a conversion of `lines` input lines."""
    return oem(BANNER.format(source, target) + counter(lines) + OK_LINE)


def exit_status_of(result):
    """The exit status seen for a program result: on Linux a result above
    255 (or below 0) shows as 255; a Windows program keeps the whole number,
    of which a runner passes on the low 8 bits."""
    if UNDER_RUNNER:
        return result & 0xFF
    return 255 if result < 0 or result > 255 else result


def cuevert(args, cwd, env=None):
    full_env = dict(ENV)
    full_env.update(env or {})
    out, status, err = run("cuevert", args, cwd, env=full_env)
    if not UNDER_RUNNER:
        assert err == b"", err
    return out, status


def srt(text):
    return text.replace("\n", "\r\n").encode("cp1251")


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Usage(unittest.TestCase):
    def test_fewer_than_two_arguments(self):
        for args in ([], ["film.smi"]):
            with self.subTest(args=args), WorkDir() as d:
                write(d, "film.smi", b"<SYNC Start=0>\r\n<P>x\r\n")
                self.assertEqual(cuevert(args, d), (oem(USAGE), 126))
                self.assertEqual(sorted(os.listdir(d)), ["film.smi"])

    def test_arguments_after_the_second_are_ignored(self):
        with WorkDir() as d:
            write(d, "a.smi", b"<SYNC Start=0>\r\n<P>x\r\n")
            self.assertEqual(cuevert(["a.smi", "a.srt", "extra.srt", "-v"], d), (converted("a.smi", "a.srt", 2), 0))
            self.assertEqual(sorted(os.listdir(d)), ["a.smi", "a.srt"])


class OpenFailures(unittest.TestCase):
    def test_input_missing_or_a_directory(self):
        with WorkDir() as d:
            os.mkdir(os.path.join(d, "folder"))
            for name in ("missing.smi", "folder", "x" * 300 + ".smi"):
                with self.subTest(name=name[:20]):
                    out, status = cuevert([name, "out.srt"], d)
                    self.assertEqual(out, oem(READ_FAILURE.format(name)))
                    self.assertEqual(status, exit_status_of(35 + len(name)))
                    self.assertFalse(os.path.exists(os.path.join(d, "out.srt")))

    def test_output_cannot_be_created(self):
        with WorkDir() as d:
            write(d, "in.smi", b"<SYNC Start=0>\r\n<P>x\r\n")
            os.mkdir(os.path.join(d, "folder"))
            for name in ("folder", os.path.join("no_such_folder", "out.srt")):
                with self.subTest(name=name):
                    out, status = cuevert(["in.smi", name], d)
                    self.assertEqual(out, oem(WRITE_FAILURE.format(name)))
                    self.assertEqual(status, 35 + len(name))
            self.assertEqual(sorted(os.listdir(d)), ["folder", "in.smi"])

    def test_output_that_is_the_input_is_refused(self):
        """Under any spelling or link: the input stays untouched."""
        data = b"<SYNC Start=0>\r\n<P>x\r\n"
        with WorkDir() as d:
            path = write(d, "in.smi", data)
            os.link(path, os.path.join(d, "hard.smi"))
            os.symlink("in.smi", os.path.join(d, "soft.smi"))
            names = ["in.smi", "./in.smi", "hard.smi", "soft.smi"]
            if UNDER_RUNNER:
                names += [".\\in.smi", "IN.SMI"]
            for name in names:
                with self.subTest(name=name):
                    out, status = cuevert(["in.smi", name], d)
                    self.assertEqual((out, status), (oem(WRITE_FAILURE.format(name)), 35 + len(name)))
                    self.assertEqual(read(d, "in.smi"), data)
            # a link read and its target written: the same file again
            out, status = cuevert(["soft.smi", "hard.smi"], d)
            self.assertEqual((out, status), (oem(WRITE_FAILURE.format("hard.smi")), 35 + len("hard.smi")))
            self.assertEqual(sorted(os.listdir(d)), ["hard.smi", "in.smi", "soft.smi"])
            self.assertEqual(read(d, "in.smi"), data)


class Conversion(unittest.TestCase):
    def test_sample_file(self):
        sami = file_bytes(SAMPLE)
        expected = file_bytes(SAMPLE_SRT)
        lines = sami.count(b"\n")
        with WorkDir() as d:
            shutil.copy(SAMPLE, os.path.join(d, "night_train.smi"))
            self.assertEqual(cuevert(["night_train.smi", "night_train.srt"], d),
                             (converted("night_train.smi", "night_train.srt", lines), 0))
            self.assertEqual(read(d, "night_train.srt"), expected)
            # LF-only input reads like CR LF; the output keeps CR LF.
            write(d, "lf.smi", sami.replace(b"\r\n", b"\n"))
            self.assertEqual(cuevert(["lf.smi", "lf.srt"], d), (converted("lf.smi", "lf.srt", lines), 0))
            self.assertEqual(read(d, "lf.srt"), expected)

    def test_sample_output_is_crlf_text_in_the_input_code_page(self):
        expected = file_bytes(SAMPLE_SRT)
        self.assertNotIn(b"\n", expected.replace(b"\r\n", b""))
        self.assertTrue(expected.startswith(b"1\r\n00:00:01,200 --> 00:00:04,800\r\n"))
        self.assertIn("Казань. Конечная.\r\n".encode("cp1251"), expected)
        self.assertTrue(expected.endswith(b"\r\n\r\n"))

    def test_small_input_exact_bytes(self):
        sami = ("<SAMI><BODY>\r\n"
                "<SYNC Start=1000><P Class=ENCC>\r\n"
                "<P Class=ENCC>&quot;Привет&quot;<br>\r\n"
                "Hello there<br>\r\n"
                "<SYNC Start=3500><P Class=ENCC>&nbsp;\r\n"
                "<SYNC Start=360000000><P Class=ENCC>\r\n"
                "<P Class=ENCC>a &gt; b &amp; c\r\n"
                "</BODY></SAMI>\r\n")
        with WorkDir() as d:
            write(d, "in.smi", sami.encode("cp1251"))
            self.assertEqual(cuevert(["in.smi", "out.srt"], d), (converted("in.smi", "out.srt", 8), 0))
            self.assertEqual(read(d, "out.srt"), srt(
                "1\n00:00:01,000 --> 00:00:03,500\n\"Привет\"\nHello there\n\n"
                "2\n100:00:00,000 --> 100:00:03,000\na > b & c\n\n"))

    def test_empty_input_and_input_without_cues(self):
        with WorkDir() as d:
            write(d, "empty.smi", b"")
            write(d, "header.smi", b"<SAMI>\r\n<HEAD></HEAD>\r\n<BODY>\r\n</BODY>\r\n</SAMI>\r\n")
            write(d, "old.srt", b"previous contents\r\n")
            self.assertEqual(cuevert(["empty.smi", "old.srt"], d), (converted("empty.smi", "old.srt", 0), 0))
            self.assertEqual(read(d, "old.srt"), b"")
            self.assertEqual(cuevert(["header.smi", "h.srt"], d), (converted("header.smi", "h.srt", 5), 0))
            self.assertEqual(read(d, "h.srt"), b"")

    def test_line_counter_grows_past_four_digits(self):
        with WorkDir() as d:
            write(d, "long.smi", b"<SYNC Start=0>\r\n" + b"<P>x\r\n" * 10001)
            out, status = cuevert(["long.smi", "long.srt"], d)
            self.assertEqual((out, status), (converted("long.smi", "long.srt", 10002), 0))
            self.assertIn(oem("Строка 9999\rСтрока 10000\r"), out)
            self.assertEqual(read(d, "long.srt"), srt("1\n00:00:00,000 --> 00:00:03,000\n" + "x\n" * 10 + "\n"))

    def test_cyrillic_file_names(self):
        with WorkDir() as d:
            write(d, "фильм.smi", b"<SYNC Start=0>\r\n<P>x\r\n")
            self.assertEqual(cuevert(["фильм.smi", "фильм.srt"], d), (converted("фильм.smi", "фильм.srt", 2), 0))
            self.assertEqual(read(d, "фильм.srt"), srt("1\n00:00:00,000 --> 00:00:03,000\nx\n\n"))
            out, status = cuevert(["нет.smi", "фильм.srt"], d)
            self.assertEqual(out, oem(READ_FAILURE.format("нет.smi")))
            # 35 and the length of the name in bytes as the program gets it:
            # UTF-8 here, one byte a letter in a Windows code page.
            self.assertEqual(status, 35 + (len("нет.smi") if UNDER_RUNNER else len("нет.smi".encode())))


class LinuxOnly(unittest.TestCase):
    @linux_only
    def test_long_name_shown_cut_and_opened_whole(self):
        with WorkDir() as d:
            path = os.path.join(*(["d" * 200] * 6), "in.smi")
            os.makedirs(os.path.join(d, os.path.dirname(path)))
            write(d, path, b"<SYNC Start=0>\r\n<P>x\r\n")
            self.assertGreater(len(path), 1023)
            self.assertEqual(cuevert([path, "out.srt"], d), (converted(path[:1023], "out.srt", 2), 0))
            self.assertEqual(read(d, "out.srt"), srt("1\n00:00:00,000 --> 00:00:03,000\nx\n\n"))
            out, status = cuevert([path + ".missing", "out.srt"], d)
            self.assertEqual((out, status), (oem(READ_FAILURE.format(path[:1023])), 255))
            # A cut never splits a character.
            cyrillic = os.path.join("x" + "д" * 100, *(["д" * 100] * 5), "missing.smi")
            cut = cyrillic.encode()[:1023].decode(errors="ignore")
            self.assertEqual(len(cut.encode()), 1022)
            self.assertEqual(cuevert([cyrillic, "out.srt"], d), (oem(READ_FAILURE.format(cut)), 255))

    @linux_only
    def test_failed_write_gives_status_255(self):
        with WorkDir() as d:
            shutil.copy(SAMPLE, os.path.join(d, "in.smi"))
            lines = file_bytes(SAMPLE).count(b"\n")
            self.assertEqual(cuevert(["in.smi", "/dev/full"], d), (converted("in.smi", "/dev/full", lines), 255))

    @linux_only
    def test_console_encoding_follows_the_locale(self):
        cases = [
            ({"LC_ALL": "C"}, "utf-8"),
            ({"LC_ALL": "POSIX"}, "utf-8"),
            ({"LC_ALL": "ru_RU.KOI8-R"}, "koi8_r"),
            ({"LC_ALL": "ru_RU.CP1251"}, "cp1251"),
            ({"LC_ALL": "ru_RU.IBM866"}, "cp866"),
            ({"LC_ALL": "", "LC_CTYPE": "ru_RU.KOI8-R", "LANG": "C.UTF-8"}, "koi8_r"),
            ({"LC_ALL": "", "LC_CTYPE": "", "LANG": "ru_RU.CP1251"}, "cp1251"),
            ({"LC_ALL": "", "LC_CTYPE": "", "LANG": ""}, "utf-8"),
        ]
        with WorkDir() as d:
            for env, encoding in cases:
                with self.subTest(env=env):
                    self.assertEqual(cuevert([], d, env), (oem(USAGE, encoding), 126))
            # The names are shown as they are, whatever the messages need.
            write(d, "фильм.smi", b"")
            out, status = cuevert(["фильм.smi", "out.srt"], d, {"LC_ALL": "ru_RU.KOI8-R"})
            before, between, after = ("\nВходной файл '".encode("koi8_r"), "'\nВыходной файл '".encode("koi8_r"),
                                      b"'\n" + OK_LINE.encode())
            self.assertEqual((out, status), (before + "фильм.smi".encode() + between + b"out.srt" + after, 0))

    @linux_only
    def test_counter_is_live_on_a_slow_fifo(self):
        with WorkDir() as d:
            fifo = os.path.join(d, "in.smi")
            os.mkfifo(fifo)
            writer = os.open(fifo, os.O_RDWR)  # a writer is there before cuevert opens it
            env = dict(os.environ)
            env.update(ENV)
            proc = subprocess.Popen([program("cuevert"), "in.smi", "out.srt"], cwd=d, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seen = b""

            def wait_for(expected):
                nonlocal seen
                deadline = time.monotonic() + 20
                while not seen.endswith(expected):
                    left = deadline - time.monotonic()
                    self.assertGreater(left, 0, seen)
                    ready, _, _ = select.select([proc.stdout], [], [], left)
                    if ready:
                        piece = os.read(proc.stdout.fileno(), 4096)
                        self.assertTrue(piece, seen)
                        seen += piece

            try:
                wait_for(oem(BANNER.format("in.smi", "out.srt")))
                os.write(writer, b"<SYNC Start=1000>\r\n")
                wait_for(oem("Строка 0001\r"))
                os.write(writer, b"<P>Slow")
                time.sleep(0.2)
                os.write(writer, b"ly<br>\r\n")
                wait_for(oem("Строка 0002\r"))
                os.write(writer, b"<SYNC Start=2500>\r")
                time.sleep(0.2)
                os.write(writer, b"\n")
                wait_for(oem("Строка 0003\r"))
            finally:
                os.close(writer)
            rest, err = proc.communicate(timeout=60)
            self.assertEqual((seen + rest, err, proc.returncode),
                             (converted("in.smi", "out.srt", 3), b"", 0))
            self.assertEqual(read(d, "out.srt"), srt("1\n00:00:01,000 --> 00:00:02,500\nSlowly\n\n"))


FAULTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults")
sys.path.insert(0, FAULTS_DIR)
import eio  # noqa: E402


def sami_of_size(size):
    """A SAMI file of about `size` bytes, cue after cue."""
    parts, total, i = [], 0, 0
    while total < size:
        part = b"<SYNC Start=%d><P Class=ENCC>Line number %d<br>\r\n" % (i * 1000, i)
        parts.append(part)
        total, i = total + len(part), i + 1
    return b"".join(parts)


class FailedConversions(unittest.TestCase):
    """A conversion that fails leaves no new SRT, and an earlier one as it
    was; only a whole conversion takes the place of an earlier SRT."""

    @linux_only
    @unittest.skipIf(eio.unavailable(), str(eio.unavailable()))
    def test_read_error_fails_the_conversion(self):
        data = sami_of_size(256 * 1024)
        fail_after = 64 * 1024 + 100
        lines = data[:fail_after].count(b"\n")
        with eio.FailingFile(data, fail_after, name="in.smi") as path, WorkDir() as d:
            for earlier in (None, b"earlier\r\n"):
                with self.subTest(earlier=earlier):
                    if earlier is not None:
                        write(d, "out.srt", earlier)
                    out, status = cuevert([path, "out.srt"], d)
                    self.assertEqual((out, status), (oem(BANNER.format(path, "out.srt") + counter(lines)), 255))
                    self.assertEqual(sorted(os.listdir(d)), ["out.srt"] if earlier else [])
                    if earlier is not None:
                        self.assertEqual(read(d, "out.srt"), earlier)
        # The same bytes read to their end convert.
        with eio.FailingFile(data, None, name="in.smi") as path, WorkDir() as d:
            out, status = cuevert([path, "out.srt"], d)
            self.assertEqual((out, status), (converted(path, "out.srt", data.count(b"\n")), 0))

    @linux_only
    def test_a_signal_during_the_conversion_keeps_the_earlier_srt(self):
        with WorkDir() as d:
            write(d, "out.srt", b"earlier\r\n")
            fifo = os.path.join(d, "in.smi")
            os.mkfifo(fifo)
            writer = os.open(fifo, os.O_RDWR)
            env = dict(os.environ)
            env.update(ENV)
            proc = subprocess.Popen([program("cuevert"), "in.smi", "out.srt"], cwd=d, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            feeder = threading.Thread(target=os.write, args=(writer, sami_of_size(300 * 1024)), daemon=True)
            feeder.start()
            try:
                seen = read_until(proc.stdout, oem("Строка 0100\r"), 20)
                proc.terminate()
                proc.communicate(timeout=60)
            finally:
                os.close(writer)
                feeder.join(timeout=10)
            self.assertNotEqual(proc.returncode, 0)
            self.assertEqual(sorted(os.listdir(d)), ["in.smi", "out.srt"])
            self.assertEqual(read(d, "out.srt"), b"earlier\r\n")

    @linux_only
    def test_a_whole_conversion_replaces_the_srt_and_keeps_its_permissions(self):
        with WorkDir() as d:
            write(d, "in.smi", b"<SYNC Start=0>\r\n<P>x\r\n")
            path = write(d, "out.srt", b"earlier\r\n")
            os.chmod(path, 0o640)
            self.assertEqual(cuevert(["in.smi", "out.srt"], d), (converted("in.smi", "out.srt", 2), 0))
            self.assertEqual(read(d, "out.srt"), srt("1\n00:00:00,000 --> 00:00:03,000\nx\n\n"))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
            self.assertEqual(sorted(os.listdir(d)), ["in.smi", "out.srt"])

    @linux_only
    def test_an_output_swapped_for_a_link_to_the_input_never_empties_it(self):
        """A racing process turns the output name into a link to the input and
        back, again and again, while the conversions run."""
        data = sami_of_size(4096)
        with WorkDir() as d:
            path = write(d, "in.smi", data)
            racer = subprocess.Popen([sys.executable, "-c", RACER, d], stdin=subprocess.DEVNULL)
            try:
                for _ in range(300):
                    cuevert(["in.smi", "out.srt"], d)
                    self.assertEqual(read(d, "in.smi"), data)
            finally:
                racer.kill()
                racer.wait()
            self.assertEqual(read(d, "in.smi"), data)
            self.assertEqual(os.stat(path).st_size, len(data))


# Swaps out.srt with a link to in.smi (renameat2 with RENAME_EXCHANGE: one
# system call a swap), again and again, and makes the link anew whenever a
# conversion has put its SRT over it.
RACER = """
import ctypes, os, sys
os.chdir(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
n = 0
while True:
    if n % 256 == 0 and not os.path.islink("link") and not os.path.islink("out.srt"):
        try:
            os.remove("link")
        except OSError:
            pass
        os.symlink("in.smi", "link")
        if not os.path.exists("out.srt"):
            open("out.srt", "wb").close()
    libc.renameat2(AT_FDCWD, b"link", AT_FDCWD, b"out.srt", RENAME_EXCHANGE)
    n += 1
"""


if __name__ == "__main__":
    unittest.main()
