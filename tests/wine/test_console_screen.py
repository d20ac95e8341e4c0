"""What wine's console window shows of the programs: names by their
characters (the console's OEM code page is not the ANSI one in which names
arrive, and a name may be in neither), BAD and MISS in red and SKIP in
yellow, rows that fit a narrow window, cuevert's Russian texts whatever code
page the window shows.  A helper of the tests' own (console_screen.exe), run
in the same window after the program, reads the screen back."""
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
# Names that no code page of the window holds.
KOREAN = "한국어.txt"
EMOJI = "웃음😀.txt"
CUEVERT_USAGE = ["", "Использование:", " cuevert <file1> <file2>", "   file1 - Исходный файл субтитров 'smi'",
                 "   file2 - Создаваемый файл субтитров 'srt'"]


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


@unittest.skipUnless(harness.UNDER_RUNNER and harness.EXE_SUFFIX == ".exe", "the Windows build under wine")
@unittest.skipIf(window.MISSING, f"missing: {' '.join(window.MISSING)}")
@unittest.skipUnless(SCREEN and os.path.exists(SCREEN), "console_screen.exe is not built")
class ConsoleScreen(window.ConsoleWindowCase):
    def screen(self, d, program, args, width=None, env=(), code_page=None, each_smi=False):
        """Runs the program in a fresh console window (showing `code_page`
        when given); returns the rows of the screen as (text, colours) and
        the exit status.  With `each_smi` the program runs for each *.smi
        file of the folder, with the file's name and its .srt name as its
        arguments: names the batch file cannot spell."""
        steps = ["@echo off", "set NO_COLOR=", "set TERM="] + [f"set {k}={v}" for k, v in env]
        if width:
            steps.append(f'"{window.windows_path(SCREEN)}" width {width}')
        if code_page:
            steps.append(f"chcp {code_page} > nul")
        command = f'"{window.windows_path(harness.program(program))}"'
        command = f'for %%f in (*.smi) do {command} "%%f" "%%~nf.srt"' if each_smi else f'{command} {" ".join(args)}'
        steps += ["cls", command,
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


    def test_converter_texts_read_right_in_every_code_page(self):
        """The texts are held in code page 1251 and the names arrive in the
        ANSI one; the window shows them by their characters whatever its
        code page.  Fails where they go out in the OEM code page's bytes."""
        for code_page in (866, 1251, 65001, 437):
            with self.subTest(code_page=code_page), WorkDir() as d:
                rows, _ = self.screen(d, "cuevert", [], code_page=code_page)
                self.assertEqual([text for text, _ in rows], CUEVERT_USAGE)
                write(d, "Фильм.smi", b"<SYNC Start=0><P>x\n")
                rows, status = self.screen(d, "cuevert", [], code_page=code_page, each_smi=True)
                self.assertEqual(status, 0)
                self.assertEqual([text for text, _ in rows],
                                 ["", "Входной файл 'Фильм.smi'", "Выходной файл 'Фильм.srt'", "OK!"])
                self.assertTrue(os.path.exists(os.path.join(d, "Фильм.srt")))
                # The status counts the name as typed, whatever the window shows.
                os.remove(os.path.join(d, "Фильм.srt"))
                os.mkdir(os.path.join(d, "Фильм.srt"))
                rows, status = self.screen(d, "cuevert", [], code_page=code_page, each_smi=True)
                self.assertEqual(status, 35 + len("Фильм.srt"), rows)

    def test_names_outside_every_code_page_listed_and_verified(self):
        """Korean and emoji names are in neither the ANSI nor the OEM code
        page: listed (in UTF-8) and shown by their characters."""
        files = {KOREAN: b"korean", EMOJI: b"emoji", FILM: b"film", "a.txt": b"abc"}
        with WorkDir() as d:
            for name, data in files.items():
                write(d, name, data)
            rows, status = self.screen(d, "LumoMD5", ["*.txt", "*.avi", "n.md5"], env=[("NO_COLOR", "1")])
            self.assertEqual(status, 0)
            texts = [text for text, _ in rows]
            self.assertEqual((texts[0], texts[-1]), ("Creating MD5-file 'n.md5'", "Task Completed"), texts)
            self.assertEqual(sorted(texts[1:-1]), sorted(f"{n} {md5_hex(data)}" for n, data in files.items()))
            with open(os.path.join(d, "n.md5"), "rb") as f:
                listing = f.read()
            self.assertTrue(listing.startswith(b"\xef\xbb\xbf; Generated by LumoMD5"), listing[:40])
            for name, data in files.items():
                self.assertIn(f"{md5_hex(data)} *{name}\r\n".encode(), listing)
            write(d, "gone.md5", listing + f"{md5_hex(b'')} *없음.txt\r\n".encode())
            rows, status = self.screen(d, "LumoMD5", ["gone.md5"])
            self.assertEqual(status, 0)
            texts = [text for text, _ in rows]
            self.assertEqual(sorted(texts[1:-1]), sorted([f"{n} - OK" for n in files] + ["없음.txt - MISS"]), texts)
            miss = [marks for text, marks in rows if text.endswith("MISS")][0]
            self.assertEqual(miss, "." * len("없음.txt - ") + "RRRR")
            # a Linux listing: UTF-8 names, no mark
            write(d, "Фото.jpg", b"photo")
            write(d, "linux.md5", f"{md5_hex(b'photo')}  Фото.jpg\n{md5_hex(b'korean')}  {KOREAN}\n".encode())
            rows, status = self.screen(d, "LumoMD5", ["linux.md5"])
            self.assertEqual(status, 0)
            self.assertEqual([text for text, _ in rows][1:], ["Фото.jpg - OK", f"{KOREAN} - OK", "Task Completed"])

    def test_a_name_too_long_to_open_is_named_in_full(self):
        """The path of the Korean name is too long to open: left out, and
        shown by its characters, not as '?'."""
        folder = "f" * 240
        with WorkDir() as d:
            write(d, f"{folder}/b.txt", b"b")
            write(d, f"{folder}/{KOREAN * 3}", b"k")
            rows, status = self.screen(d, "LumoMD5", [f"{folder}\\*.*", "n.md5"], width=300)
            self.assertEqual(status, 0)
            texts = [text for text, _ in rows]
            self.assertEqual(texts[-2:], ["  " + KOREAN * 3, "Task Completed"], texts)


if __name__ == "__main__":
    unittest.main()
