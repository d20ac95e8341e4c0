"""A lone argument that reads as a listing of the program's kind is checked,
whatever its name; anything else on the command line keeps the rule of the
listing extension.  The default listing beside it is never touched by a
lone listing."""
import hashlib
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from harness import MD5, SFV, VARIANTS, WorkDir, console, read, run, write  # noqa: E402

A, B = b"hello\n", b"world\n"
MD5_A, MD5_B = hashlib.md5(A).hexdigest().encode(), hashlib.md5(B).hexdigest().encode()
CRC_A, CRC_B = b"%08X" % zlib.crc32(A), b"%08X" % zlib.crc32(B)
EARLIER = b"; the earlier default listing\r\n"

MD5SUM = MD5_A + b"  a.txt\n" + MD5_B + b"  b.txt\n"


class LoneListing(unittest.TestCase):
    def setUp(self):
        self.work = WorkDir()
        self.d = self.work.__enter__()
        write(self.d, "a.txt", A)
        write(self.d, "b.txt", B)
        for v in VARIANTS:
            write(self.d, v.default, EARLIER)

    def tearDown(self):
        self.work.__exit__(None, None, None)

    def test_a_listing_of_another_name_is_checked(self):
        cases = [
            (MD5, "md5sums.txt", MD5SUM),
            (MD5, "MD5SUMS", b"# made elsewhere\n\n" + MD5_A + b" *a.txt\r\n" + MD5_B + b" *b.txt\r\n"),
            (MD5, "tags", b"MD5 (a.txt) = " + MD5_A + b"\nMD5 (b.txt) = " + MD5_B + b"\n"),
            (SFV, "sums.txt", b"; made elsewhere\r\n\r\na.txt " + CRC_A + b"\r\nb.txt " + CRC_B + b"\r\n"),
            (SFV, "checksums.sfv.txt", b"# 9:51 EST, 9/30/14\r\na.txt    " + CRC_A + b"\r\nb.txt " + CRC_B + b"\r\n"),
        ]
        for v, name, text in cases:
            with self.subTest(program=v.program, name=name):
                write(self.d, name, text)
                out, rc, err = run(v.program, [name], self.d)
                self.assertEqual((rc, err), (0, b""), out)
                self.assertTrue(out.startswith(console("Checking %s-file: '%s'\n" % (v.kind, name))), out)
                self.assertIn(b"\ra.txt - OK ", out)
                self.assertIn(b"\rb.txt - OK ", out)
                self.assertEqual(read(self.d, name), text)
                self.assertEqual(read(self.d, v.default), EARLIER)

    def test_anything_else_still_creates(self):
        cases = [
            (MD5, ["md5sums.txt"], MD5SUM + b"hello\n"),            # one foreign line
            (MD5, ["md5sums.txt", "a.txt"], MD5SUM),               # two arguments
            (MD5, ["md5sums.tx?"], MD5SUM),                        # a mask
            (MD5, ["md5sums.txt"], b""),                           # empty
            (MD5, ["md5sums.txt"], b"; a comment\r\n\r\n# another\n"),  # comments alone
            (MD5, ["md5sums.txt"], b"; filler\n" * 120000 + MD5SUM),  # past the part that is looked at
            (SFV, ["md5sums.txt"], b"00000000 b.txt\r\na.txt " + CRC_A + b"\r\n"),  # a digest-first line
        ]
        for v, args, text in cases:
            with self.subTest(program=v.program, args=args, text=text[:20]):
                write(self.d, "md5sums.txt", text)
                out, rc, err = run(v.program, args, self.d)
                self.assertEqual((rc, err), (0, b""), out)
                self.assertTrue(out.startswith(console("Creating %s-file '%s'\n" % (v.kind, v.default))), out)
                self.assertIn(b"md5sums.txt", read(self.d, v.default))
                write(self.d, v.default, EARLIER)

    def test_a_folder_of_such_a_name_is_a_mask(self):
        os.mkdir(os.path.join(self.d, "sums"))
        out, rc, _ = run("LumoMD5", ["sums"], self.d)
        self.assertEqual((out, rc), (console("No Files Found. Aborting\n"), 255))


if __name__ == "__main__":
    unittest.main()
