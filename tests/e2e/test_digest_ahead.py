"""Several files digested at once, end to end (Linux): a run on every
processor shows and stores exactly what a run on one processor (one file at a
time) does, byte for byte, whatever the files are.

The lanes that digest ahead start once the rows read so far hold a mebibyte.
A FIFO named in a listing behind such a file holds the verify run in that
row's pass while the lanes work on the rows behind it; rows far behind it are
opened only when their turn comes near, so a file that vanishes or shrinks
there meets both runs alike."""
import hashlib
import os
import random
import select
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import WorkDir, read, run, write  # noqa: E402

ENV = {"TZ": "UTC"}
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


class Variant:
    def __init__(self, program, ext, digest):
        self.program, self.ext, self.digest = program, ext, digest

    def entry(self, name, data):
        d = self.digest(data)
        return d + b" *" + name if self.ext == ".md5" else name + b" " + d


MD5 = Variant("LumoMD5", ".md5", lambda d: hashlib.md5(d).hexdigest().encode())
SFV = Variant("LumoSFV", ".sfv", lambda d: b"%08X" % (zlib.crc32(d) & 0xFFFFFFFF))
VARIANTS = (MD5, SFV)


def mixed_files(d, count=104, seed=1):
    """Empty, tiny and big files (up to a few blocks of the readers), more
    than a listing holds; returns {name: bytes}."""
    rng = random.Random(seed)
    files = {}
    sizes = [0, 1, 78, 79, 157, 158, 4096, 262143, 262144, 262145, 3 * 262144 + 11, 5 << 20]
    for i in range(count):
        size = sizes[i] if i < len(sizes) else rng.choice((0, 7, 1000, 70000, 300000, 1 << 20))
        data = rng.randbytes(size)
        name = b"f%03d.bin" % i
        write(d, name.decode(), data)
        files[name] = data
    return files


def without_header(listing):
    """A listing without its first line, which holds the time of the run."""
    return listing.split(b"\r\n", 1)[1]


@unittest.skipIf(harness.UNDER_RUNNER, "processor affinity of Linux processes")
@unittest.skipIf(harness.cpus() < 2, "needs at least two processors")
class SameAsOneFileAtATime(unittest.TestCase):
    def both(self, program, args, cwd, listing=None):
        """Runs on all processors and on one; checks that console, status and
        listing agree; returns the console bytes."""
        results = []
        for one_cpu in (False, True):
            out, rc, err = run(program, args, cwd, env=ENV, one_cpu=one_cpu)
            self.assertEqual(err, b"")
            stored = without_header(read(cwd, listing)) if listing else None
            results.append((out, rc, stored))
        self.assertEqual(results[0], results[1])
        return results[0][0]

    def test_create_and_verify_over_a_mixed_set(self):
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                files = mixed_files(d)
                os.mkdir(os.path.join(d, "dir.bin"))  # matched by the mask, left out
                out = self.both(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext)
                self.assertIn(b"Too many files: only the first 100 are listed\n", out)
                listed = [l for l in read(d, "l" + v.ext).split(b"\r\n") if l and not l.startswith(b";")]
                self.assertEqual(listed, [v.entry(n, files[n]) for n in sorted(files)[:100]])

                # The verify run of it, with a changed, a missing, a directory,
                # a dangling link and a listed name twice among the rows.
                with open(os.path.join(d, "f005.bin"), "ab") as f:
                    f.write(b"more")
                os.remove(os.path.join(d, "f020.bin"))
                os.remove(os.path.join(d, "f030.bin"))
                os.mkdir(os.path.join(d, "f030.bin"))
                os.remove(os.path.join(d, "f040.bin"))
                os.symlink("nowhere", os.path.join(d, "f040.bin"))
                with open(os.path.join(d, "l" + v.ext), "ab") as f:
                    f.write(v.entry(b"f011.bin", files[b"f011.bin"]) + b"\r\n")
                out = self.both(v.program, ["l" + v.ext], d)
                for text in (b"f005.bin - BAD", b"f020.bin - MISS", b"f030.bin - MISS", b"f040.bin - MISS",
                             b"f099.bin - OK", b"Too many entries"):
                    self.assertIn(text, out)

    def test_a_few_big_files(self):
        # Few lanes on many processors: CRC-32 digests every other block of a
        # file apart and joins them.
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                rng = random.Random(4)
                files = {b"a.bin": rng.randbytes((3 << 20) + 7), b"b.bin": rng.randbytes(1 << 20),
                         b"c.bin": rng.randbytes((5 << 20) + 131072)}
                for name, data in files.items():
                    write(d, name.decode(), data)
                self.both(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext)
                listed = [l for l in read(d, "l" + v.ext).split(b"\r\n") if l and not l.startswith(b";")]
                self.assertEqual(listed, [v.entry(n, files[n]) for n in sorted(files)])
                out = self.both(v.program, ["l" + v.ext], d)
                self.assertEqual(out.count(b" - OK"), 3)

    def test_a_file_that_cannot_be_read(self):
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                files = mixed_files(d, count=30, seed=2)
                victim = os.path.join(d, "f012.bin")
                if IS_ROOT:
                    # chmod does not stop root: a directory in the file's place
                    # once collected is what the runs meet instead.
                    self.both(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext)
                    os.remove(victim)
                    os.mkdir(victim)
                else:
                    os.chmod(victim, 0)
                    out = self.both(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext)
                    self.assertTrue(out.endswith(b"Can't read file 'f012.bin'. Aborting\n"), out[-200:])
                    with open(os.path.join(d, "l" + v.ext), "wb") as f:
                        f.write(b"".join(v.entry(n, files[n]) + b"\r\n" for n in sorted(files)))
                out = self.both(v.program, ["l" + v.ext], d)
                self.assertIn(b"f012.bin - MISS", out)
                self.assertIn(b"f029.bin - OK", out)

    def test_files_that_vanish_or_shrink_while_queued(self):
        # The run is held in the pass of 'pipe' (row 1, behind a file that
        # starts the lanes) while the test removes one file and cuts another
        # 40 rows behind it.
        for v in VARIANTS:
            for one_cpu in (False, True):
                with self.subTest(program=v.program, one_cpu=one_cpu), WorkDir() as d:
                    files = mixed_files(d, count=45, seed=3)
                    files[b"big.bin"] = bytes(2 << 20)
                    write(d, "big.bin", files[b"big.bin"])
                    names = [b"big.bin", b"pipe"] + sorted(n for n in files if n != b"big.bin")
                    listing = b"".join(v.entry(n, files.get(n, b"")) + b"\r\n" for n in names)
                    write(d, "l" + v.ext, listing)
                    fifo = os.path.join(d, "pipe")
                    os.mkfifo(fifo)
                    writer = os.open(fifo, os.O_RDWR)
                    proc = subprocess.Popen([harness.program(v.program), "l" + v.ext], cwd=d,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE,
                                            preexec_fn=harness.pin_to_one_cpu if one_cpu else None)
                    seen = b""
                    deadline = time.monotonic() + 60
                    while b"big.bin - OK" not in seen and time.monotonic() < deadline:
                        ready, _, _ = select.select([proc.stdout], [], [], 1)
                        if ready:
                            seen += os.read(proc.stdout.fileno(), 4096)
                    time.sleep(0.2)  # the lanes have gone as far ahead as they go
                    os.remove(os.path.join(d, "f041.bin"))
                    os.truncate(os.path.join(d, "f042.bin"), 5)
                    os.write(writer, b"")
                    os.close(writer)
                    rest, err = proc.communicate(timeout=60)
                    self.assertEqual((proc.returncode, err), (0, b""))
                    out = seen + rest
                    if one_cpu:
                        self.assertEqual(out, threaded)
                    else:
                        threaded = out
                    self.assertIn(b"\rpipe - OK", out)
                    self.assertIn(b"f041.bin - MISS", out)
                    self.assertIn(b"\rf042.bin - BAD", out)
                    self.assertIn(b"\rf044.bin - OK", out)


if __name__ == "__main__":
    unittest.main()
