"""Start-up with closed standard descriptors: a file the programs open must
never take descriptor 0, 1 or 2, or the console text lands in it."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import WorkDir, linux_only, program, read, write  # noqa: E402

SMI = (b"<SAMI><BODY>\n<SYNC Start=1000>\n<P Class=ENCC>Hello\n"
       b"<SYNC Start=2000>\n<P Class=ENCC>&nbsp;\n</BODY></SAMI>\n")
SRT = b"1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n\r\n"


def run_closed(args, cwd, closed):
    """Runs a program with the descriptors in `closed` shut; returns its status."""
    def close_them():
        for fd in closed:
            os.close(fd)
    keep = [fd for fd in (0, 1, 2) if fd not in closed]
    proc = subprocess.run(args, cwd=cwd, preexec_fn=close_them, timeout=60,
                          stdin=subprocess.DEVNULL if 0 in keep else None,
                          stdout=subprocess.DEVNULL if 1 in keep else None,
                          stderr=subprocess.DEVNULL if 2 in keep else None)
    return proc.returncode


@linux_only
class ClosedStandardDescriptors(unittest.TestCase):
    def test_the_listing_never_takes_the_console_descriptor(self):
        for prog, listing in (("LumoMD5", "x.md5"), ("LumoSFV", "x.sfv")):
            for closed in ((1,), (0, 1, 2)):
                with self.subTest(prog=prog, closed=closed), WorkDir() as d:
                    write(d, "a.txt", b"abc")
                    self.assertEqual(run_closed([program(prog), "*.*", listing], d, closed), 0)
                    text = read(d, listing)
                    self.assertNotIn(b"Creating", text)
                    self.assertNotIn(b"Task Completed", text)
                    self.assertTrue(text.endswith(b"a.txt\r\n") or b"a.txt " in text, text)
                    # It verifies as any listing does.
                    check = subprocess.run([program(prog), listing], cwd=d, stdout=subprocess.PIPE,
                                           stdin=subprocess.DEVNULL, timeout=60)
                    self.assertIn(b"a.txt - OK", check.stdout)

    def test_the_srt_never_takes_the_console_descriptor(self):
        with WorkDir() as d:
            write(d, "in.smi", SMI)
            self.assertEqual(run_closed([program("cuevert"), "in.smi", "out.srt"], d, (0, 1)), 0)
            self.assertEqual(read(d, "out.srt"), SRT)


if __name__ == "__main__":
    unittest.main()
