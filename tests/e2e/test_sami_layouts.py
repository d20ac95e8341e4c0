"""SAMI files in the layouts that people and tools write, each with the SRT
that cuevert makes of it, and the layouts that it still does not read.  The
README's table of layouts and cuevert(1) say the same.

Where ffmpeg is installed (and the Linux build runs), each file that ffmpeg
reads is also converted by `ffmpeg -i in.smi -f srt`: the cues must begin at
the same times and hold the same words (ffmpeg splits and orders lines in
its own way, and leaves some entities as written, so words are compared per
start time, with tags taken out and entities decoded)."""
import html
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import UNDER_RUNNER, WorkDir, read, run, write  # noqa: E402

ENV = {} if UNDER_RUNNER else {"LC_ALL": "C.UTF-8"}
UTF8_BOM = b"\xef\xbb\xbf"

HEAD = ["<SAMI>", "<HEAD>", "<TITLE>Test</TITLE>", '<STYLE TYPE="text/css">', "<!--",
        "P { margin-left:8pt; margin-right:8pt; text-align:center; font-size:20pt; }",
        ".KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }",
        ".ENCC { Name:English; lang:en-US; SAMIType:CC; }", "-->", "</STYLE>", "</HEAD>", "<BODY>"]
TAIL = ["</BODY>", "</SAMI>"]


def sami(body, head=HEAD, end="\r\n"):
    return end.join(head + body + TAIL + [""])


def srt(*cues):
    """SRT text of (start, end, line...) cues, CR LF line ends."""
    out = []
    for number, (start, end, *lines) in enumerate(cues, 1):
        out += ["%d" % number, "%s --> %s" % (start, end)] + list(lines) + [""]
    return "".join(line + "\r\n" for line in out)


KOREAN = sami([
    "<SYNC Start=5400><P Class=KRCC>전쟁?",
    "<SYNC Start=8900><P Class=KRCC>&nbsp;",
    "<SYNC Start=9209><P Class=KRCC>남자랑 데이트하는 거잖아<br>그 남자가 누군데?",
    "<SYNC Start=12000><P Class=KRCC>&nbsp;",
    "<SYNC Start=12500><P Class=KRCC>Tom &amp; Jerry &lt;3",
    "<SYNC Start=14000><P Class=KRCC>&nbsp;",
    "<SYNC Start=14500><P Class=KRCC>- 가자<br>- 어디로?</P></SYNC>",
    "<SYNC Start=16250><P Class=KRCC>&nbsp;",
])
KOREAN_SRT = srt(("00:00:05,400", "00:00:08,900", "전쟁?"),
                 ("00:00:09,209", "00:00:12,000", "남자랑 데이트하는 거잖아", "그 남자가 누군데?"),
                 ("00:00:12,500", "00:00:14,000", "Tom & Jerry <3"),
                 ("00:00:14,500", "00:00:16,250", "- 가자", "- 어디로?"))

CAPTION_TOOL = sami([
    '<SYNC Start="9209">',
    '  <P Class="ENCC">Where were you',
    "  last night?",
    "  </P>",
    "</SYNC>",
    '<SYNC Start="11000"><P Class="ENCC">&nbsp;',
    "</P></SYNC>",
    "<sync start='12040' end='14000'>",
    "<p class='ENCC'>I &quot;was&quot; at home.<BR />Alone.</p>",
    "</sync>",
    '<SYNC  Start = "14000" ><P Class="ENCC">&nbsp;</P></SYNC>',
])
CAPTION_TOOL_SRT = srt(("00:00:09,209", "00:00:11,000", "Where were you", "last night?"),
                       ("00:00:12,040", "00:00:14,000", 'I "was" at home.', "Alone."))

TWO_CLASSES = sami([
    "<SYNC Start=1000><P Class=KRCC>안녕하세요",
    "<SYNC Start=1000><P Class=ENCC>Hello",
    "<SYNC Start=3500><P Class=KRCC>&nbsp;",
    "<SYNC Start=3500><P Class=ENCC>&nbsp;",
    "<SYNC Start=4000><P Class=KRCC>잘 가",
    "<SYNC Start=4000><P Class=ENCC>Goodbye",
    "<SYNC Start=6000><P Class=KRCC>&nbsp;",
    "<SYNC Start=6000><P Class=ENCC>&nbsp;",
])
TWO_CLASSES_SRT = srt(("00:00:01,000", "00:00:03,500", "안녕하세요", "Hello"),
                      ("00:00:04,000", "00:00:06,000", "잘 가", "Goodbye"))

COMMENTS = sami([
    "<!-- Subtitles: episode 3, timed by hand -->",
    "<SYNC Start=2000><P Class=ENCC>First line",
    "<!-- <SYNC Start=2500><P Class=ENCC>An old line, taken out",
    "<P Class=ENCC>and its second half -->",
    "<SYNC Start=4000><P Class=ENCC>&nbsp;",
    "<SYNC Start=5000><P Class=ENCC>Second<!-- check --> line",
    "<SYNC Start=7000><P Class=ENCC>&nbsp;",
])
COMMENTS_SRT = srt(("00:00:02,000", "00:00:04,000", "First line"),
                   ("00:00:05,000", "00:00:07,000", "Second line"))

RUSSIAN = sami([
    "<SYNC Start=1200><P Class=RUCC>",
    "<P Class=RUCC><i>Поезд прибывает.</i><br>Казань.<br>",
    "<SYNC Start=4800><P Class=RUCC>&nbsp;",
    "<SYNC Start=5100><P Class=RUCC>&quot;Конечная&quot;, &#8212; сказал он.",
    "<SYNC Start=7000><P Class=RUCC>&nbsp;",
])
RUSSIAN_SRT = srt(("00:00:01,200", "00:00:04,800", "<i>Поезд прибывает.</i>", "Казань."),
                  ("00:00:05,100", "00:00:07,000", '"Конечная", &#8212; сказал он.'))

KOREAN_ENGLISH_BODY = [
    "<SYNC Start=1000><P Class=KRCC>안녕하세요",
    "<P Class=ENCC>Hello",
    "<SYNC Start=3000><P Class=KRCC>&nbsp;",
    "<P Class=ENCC>&nbsp;",
    "<SYNC Start=3500><P Class=KRCC>어디 가?",
    "<P Class=ENCC>&nbsp;",
    "<SYNC Start=5000><P Class=KRCC>&nbsp;<P Class=ENCC>&nbsp;",
    "<SYNC Start=6000><P Class=KRCC>집에<P Class=ENCC>Home",
    "<SYNC Start=7500><P Class=KRCC>&nbsp;<P Class=ENCC>&nbsp;",
]
KOREAN_ENGLISH = sami(KOREAN_ENGLISH_BODY)
KOREAN_ENGLISH_SRT = srt(("00:00:01,000", "00:00:03,000", "안녕하세요", "Hello"),
                         ("00:00:03,500", "00:00:05,000", "어디 가?"),
                         ("00:00:06,000", "00:00:07,500", "집에", "Home"))

# The same files as a tool or a hand edit leaves them: on one line.
KOREAN_ENGLISH_ONE_LINE = "".join(HEAD + KOREAN_ENGLISH_BODY + TAIL)
KOREAN_ONE_LINE = KOREAN.replace("\r\n", "")
SHORT_ONE_LINE = "<sami><body><sync start=1000><p>Hello<sync start=2000><p>&nbsp;</body></sami>"
SHORT_ONE_LINE_SRT = srt(("00:00:01,000", "00:00:02,000", "Hello"))

SECTIONS = sami([
    "<SYNC Start=1000><P Class=KRCC>하나",
    "<SYNC Start=2500><P Class=KRCC>&nbsp;",
    "<SYNC Start=4000><P Class=KRCC>둘",
    "<SYNC Start=1000><P Class=ENCC>One",
    "<SYNC Start=2500><P Class=ENCC>&nbsp;",
    "<SYNC Start=4000><P Class=ENCC>Two",
])
SECTIONS_SRT = srt(("00:00:01,000", "00:00:02,500", "하나"), ("00:00:04,000", "00:00:07,000", "둘"),
                   ("00:00:01,000", "00:00:02,500", "One"), ("00:00:04,000", "00:00:07,000", "Two"))

SHIFTED = sami([
    "<SYNC Start=-2500><P Class=ENCC>Previously on the show",
    "<SYNC Start=400><P Class=ENCC>&nbsp;",
    "<SYNC Start=900><P Class=ENCC>Now",
    "<SYNC Start=2100><P Class=ENCC>&nbsp;",
])
SHIFTED_SRT = srt(("00:00:00,000", "00:00:00,400", "Previously on the show"),
                  ("00:00:00,900", "00:00:02,100", "Now"))

PLAIN = sami(["<SYNC Start=1000>", "<P Class=ENCC>Hello", "<SYNC Start=3000>", "<P Class=ENCC>&nbsp;"],
             head=["<SAMI><BODY>"])
PLAIN_SRT = srt(("00:00:01,000", "00:00:03,000", "Hello"))

# (name, input bytes, expected SRT bytes)
READ = [
    ("Korean lines with the text on the sync line, UTF-8", KOREAN.encode("utf-8"), KOREAN_SRT.encode("utf-8")),
    ("the same in UTF-16 LE", b"\xff\xfe" + KOREAN.encode("utf-16-le"), UTF8_BOM + KOREAN_SRT.encode("utf-8")),
    ("the same in UTF-16 BE", b"\xfe\xff" + KOREAN.encode("utf-16-be"), UTF8_BOM + KOREAN_SRT.encode("utf-8")),
    ("the same in UTF-8 with a byte order mark", UTF8_BOM + KOREAN.encode("utf-8"), KOREAN_SRT.encode("utf-8")),
    ("a caption tool's quoted starts, </P> and </SYNC> lines", CAPTION_TOOL.encode("ascii"),
     CAPTION_TOOL_SRT.encode("ascii")),
    ("two language classes at the same times", TWO_CLASSES.encode("utf-8"), TWO_CLASSES_SRT.encode("utf-8")),
    ("two classes in UTF-16 LE", b"\xff\xfe" + TWO_CLASSES.encode("utf-16-le"),
     UTF8_BOM + TWO_CLASSES_SRT.encode("utf-8")),
    ("comments in the body", COMMENTS.encode("ascii"), COMMENTS_SRT.encode("ascii")),
    ("Russian in code page 1251 with inner line breaks", RUSSIAN.encode("cp1251"), RUSSIAN_SRT.encode("cp1251")),
    ("Korean and English, empty English lines, both on one line", KOREAN_ENGLISH.encode("utf-8"),
     KOREAN_ENGLISH_SRT.encode("utf-8")),
    ("Korean and English, the whole file on one line", KOREAN_ENGLISH_ONE_LINE.encode("utf-8"),
     KOREAN_ENGLISH_SRT.encode("utf-8")),
    ("Korean, the whole file on one line", KOREAN_ONE_LINE.encode("utf-8"), KOREAN_SRT.encode("utf-8")),
    ("a short file on one line, tags in lower case", SHORT_ONE_LINE.encode("ascii"),
     SHORT_ONE_LINE_SRT.encode("ascii")),
    ("a section per language, each from 0", SECTIONS.encode("utf-8"), SECTIONS_SRT.encode("utf-8")),
    ("a file shifted earlier, its first start negative", SHIFTED.encode("ascii"), SHIFTED_SRT.encode("ascii")),
    ("CR-only line ends", PLAIN.replace("\r\n", "\r").encode("ascii"), PLAIN_SRT.encode("ascii")),
]

NOT_READ = [
    # UTF-16 without a byte order mark is taken byte for byte: no sync tag
    # is found among its NUL bytes.
    ("UTF-16 without a byte order mark", PLAIN.encode("utf-16-le"), b""),
    # A sync tag split over two lines is not read: its start goes unseen,
    # and the text after it belongs to the cue before.
    ("a sync tag split over two lines", sami(["<SYNC Start=1000><P>Hi", "<SYNC", "Start=2000><P>Bye",
                                              "<SYNC Start=3000><P>&nbsp;"]).encode("ascii"),
     srt(("00:00:01,000", "00:00:03,000", "Hi", "<SYNC", "Start=2000>", "Bye")).encode("ascii")),
    # A start time in another unit is read as its leading digits.
    ("start times in seconds", sami(["<SYNC Start=1.5s><P>Hi", "<SYNC Start=3s><P>&nbsp;"]).encode("ascii"),
     srt(("00:00:00,001", "00:00:00,003", "Hi")).encode("ascii")),
    # The clear text without its semicolon is text.
    ("&nbsp without a semicolon", sami(["<SYNC Start=1000><P>Hi", "<SYNC Start=2000><P>&nbsp",
                                        "<SYNC Start=3000><P>Bye"]).encode("ascii"),
     srt(("00:00:01,000", "00:00:02,000", "Hi"), ("00:00:02,000", "00:00:03,000", "&nbsp"),
         ("00:00:03,000", "00:00:06,000", "Bye")).encode("ascii")),
]


# Files that ffmpeg reads otherwise, and how.
PEER_DIFFERS = {
    "a caption tool's quoted starts, </P> and </SYNC> lines": "ffmpeg reads start='12040' (single quotes) as 0",
    "Korean and English, empty English lines, both on one line":
        "ffmpeg drops the Korean text of a block whose English paragraph is &nbsp;",
    "Korean and English, the whole file on one line":
        "ffmpeg drops the Korean text of a block whose English paragraph is &nbsp;",
    "a file shifted earlier, its first start negative": "ffmpeg moves every time later by the first negative start",
}


def words_by_start(srt_text):
    """{start time: sorted words} of an SRT text, tags out, entities decoded."""
    out = {}
    for block in re.split(r"\r?\n\r?\n", srt_text.lstrip("\ufeff").strip()):
        lines = block.strip().splitlines()
        if len(lines) < 2 or " --> " not in lines[1]:
            continue
        start = lines[1].split(" --> ")[0]
        text = html.unescape(re.sub(r"<[^>]*>", " ", " ".join(lines[2:])))
        out.setdefault(start, []).extend(text.split())
    return {k: sorted(v) for k, v in out.items()}


class Layouts(unittest.TestCase):
    def convert(self, d, data):
        write(d, "in.smi", data)
        _, status, _ = run("cuevert", ["in.smi", "out.srt"], d, env=ENV)
        self.assertEqual(status, 0)
        return read(d, "out.srt")

    def test_layouts_read(self):
        for name, data, expected in READ:
            with self.subTest(layout=name), WorkDir() as d:
                self.assertEqual(self.convert(d, data), expected)

    def test_layouts_not_read(self):
        for name, data, expected in NOT_READ:
            with self.subTest(layout=name), WorkDir() as d:
                self.assertEqual(self.convert(d, data), expected)

    @unittest.skipIf(UNDER_RUNNER, "ffmpeg is compared with the Linux build")
    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is not installed")
    def test_same_start_times_and_words_as_ffmpeg(self):
        for name, data, expected in READ:
            if name in PEER_DIFFERS:
                continue
            with self.subTest(layout=name), WorkDir() as d:
                ours = self.convert(d, data)
                encoding = "cp1251" if "1251" in name else "utf-8"
                # ffmpeg is told the code page; it writes UTF-8.
                charenc = ["-sub_charenc", "cp1251"] if encoding == "cp1251" else []
                peer = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "quiet"] + charenc
                                      + ["-i", "in.smi", "-f", "srt", "-"],
                                      cwd=d, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
                peer_text = peer.decode("utf-8")
                ours_text = ours.decode(encoding)
                self.assertEqual(words_by_start(ours_text), words_by_start(peer_text))


if __name__ == "__main__":
    unittest.main()
