"""Several files digested at once, end to end (Linux): a run on every
processor shows and stores exactly what a run on one processor (one file at a
time) does, byte for byte, whatever the files are.

The lanes that digest ahead start once the rows read so far hold a mebibyte.
A FIFO named in a listing behind such a file holds the verify run in that
row's pass while the lanes work on the rows behind it; rows far behind it are
opened only when their turn comes near, so a file that vanishes or shrinks
there meets both runs alike."""
import fcntl
import os
import random
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
import harness  # noqa: E402
from faultfs import FaultFs  # noqa: E402
from harness import MD5, VARIANTS, WorkDir, read, run, write  # noqa: E402

ENV = {"TZ": "UTC"}
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
# The programs were built with AddressSanitizer or ThreadSanitizer, which
# need far more stack and address space, and a thread of their own for the
# leak check.
SANITIZED = harness.UNDER_TSAN or os.environ.get("LUMO_SANITIZE", "") == "1"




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
        """Runs on all processors, on two (where LumoMD5's rows are digested
        several at once by one group digester) and on one; checks that
        console, status and listing agree; returns the console bytes."""
        results = []
        for cpus in (None, 2, 1):
            out, rc, err = run(program, args, cwd, env=ENV, one_cpu=cpus == 1, cpus=cpus)
            self.assertEqual(err, b"")
            stored = without_header(read(cwd, listing)) if listing else None
            results.append((out, rc, stored))
        self.assertEqual(results[0], results[2])
        self.assertEqual(results[1], results[2])
        return results[0][0]

    def test_long_files_that_several_threads_read_at_once(self):
        # One long file (a lane and all its helpers), and three (a helper
        # each) beside a short one; lengths at and about whole blocks.
        rng = random.Random(7)
        block = 128 << 10
        sets = ([(8 << 20) + 5 * block + 77], [8 << 20, (8 << 20) + 1, (12 << 20) + block - 1, 3000])
        for v, sizes in [(v, s) for v in VARIANTS for s in sets]:
            with self.subTest(program=v.program, sizes=sizes), WorkDir() as d:
                files = {}
                for i, n in enumerate(sizes):
                    files[b"g%d.bin" % i] = rng.randbytes(n)
                    write(d, "g%d.bin" % i, files[b"g%d.bin" % i])
                self.both(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext)
                listed = [l for l in read(d, "l" + v.ext).split(b"\r\n") if l and not l.startswith(b";")]
                self.assertEqual(listed, [v.entry(n, files[n]) for n in sorted(files)])
                write(d, "g0.bin", files[b"g0.bin"][:-1] + b"?")
                out = self.both(v.program, ["l" + v.ext], d)
                self.assertIn(b"g0.bin - BAD", out)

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
        # Few rows on many processors: each file read ahead by a lane of its
        # own, several blocks at once in its ring.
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
                    seen = harness.read_until(proc.stdout, b"big.bin - OK", 60)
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


def limited(one_cpu, limits=(), user=None):
    """For preexec_fn: resource limits ((which, soft value) pairs), then the
    user (uid, gid) to run as, then one processor or all."""
    def prepare():
        if user is not None:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
        for which, value in limits:
            hard = resource.getrlimit(which)[1]
            resource.setrlimit(which, (value, hard if hard == resource.RLIM_INFINITY or hard >= value else value))
        if one_cpu:
            harness.pin_to_one_cpu()
    return prepare


def run_limited(program, args, cwd, one_cpu, limits=(), user=None, timeout=120):
    env = dict(os.environ, **ENV)
    env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak check's own thread may not start either
    proc = subprocess.run([harness.program(program)] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, preexec_fn=limited(one_cpu, limits, user))
    return proc.stdout, proc.returncode & 0xFF, proc.stderr


NOBODY = (65534, 65534)


@unittest.skipIf(harness.UNDER_RUNNER, "processor affinity, limits and FUSE of Linux processes")
@unittest.skipIf(harness.cpus() < 2, "needs at least two processors")
class UnderFaults(unittest.TestCase):
    """Faults that meet the lanes: the same console, status and listing as a
    run on one processor under the same fault."""

    def same_both_ways(self, program, args, cwd, listing=None, **kw):
        results = []
        for one_cpu in (False, True):
            out, rc, err = run_limited(program, args, cwd, one_cpu, **kw)
            self.assertEqual(err, b"")
            stored = without_header(read(cwd, listing)) if listing else None
            results.append((out, rc, stored))
        self.assertEqual(results[0], results[1])
        return results[0][:2]

    @unittest.skipIf(FaultFs.unavailable(), FaultFs.unavailable() or "")
    def test_a_read_error_is_a_failure_of_the_file(self):
        # f003 fails after one MiB (past the first rows, so a lane reads it),
        # f006 at its first byte.
        rules = {"f003.bin": ("eio", 1 << 20), "f006.bin": ("eio", 0)}
        for v in VARIANTS:
            with self.subTest(program=v.program), FaultFs(rules) as fs:
                rng = random.Random(7)
                sizes = [2 << 20, 4096, 300000, 3 << 20, 0, 70000, 5000, 1 << 20]
                files = {b"f%03d.bin" % i: rng.randbytes(n) for i, n in enumerate(sizes)}
                for name, data in files.items():
                    write(fs.backing, name.decode(), data)
                listing = os.path.join(os.path.dirname(fs.mount), "l" + v.ext)
                out, rc = self.same_both_ways(v.program, ["*.bin", listing], fs.mount)
                self.assertEqual(rc, 255)
                self.assertTrue(out.endswith(b"\r" + b" " * 79 + b"\rCan't read file 'f003.bin'. Aborting\n"),
                                out[-120:])
                listed = [l for l in read(fs.mount, listing).split(b"\r\n") if l and not l.startswith(b";")]
                self.assertEqual(listed, [v.entry(n, files[n]) for n in sorted(files)[:3]])

                with open(listing, "wb") as f:
                    f.write(b"".join(v.entry(n, files[n]) + b"\r\n" for n in sorted(files)))
                out, rc = self.same_both_ways(v.program, [listing], fs.mount)
                self.assertEqual(rc, 0)
                for name in files:
                    verdict = b" - MISS" if name in (b"f003.bin", b"f006.bin") else b" - OK"
                    self.assertIn(b"\r" + name + verdict, out)
                self.assertTrue(out.endswith(b"Task Completed\n"))

    @unittest.skipIf(FaultFs.unavailable(), FaultFs.unavailable() or "")
    def test_a_lane_stuck_in_a_read_does_not_keep_the_run_from_ending(self):
        # The create run stops at f001's read error while a lane waits in a
        # read of f003 that never returns.
        for v in VARIANTS:
            with self.subTest(program=v.program), \
                    FaultFs({"f001.bin": ("eio", 1000), "f003.bin": ("hang", 0)}) as fs:
                for i, n in enumerate((2 << 20, 300000, 300000, 300000, 300000)):
                    write(fs.backing, "f%03d.bin" % i, bytes(n))
                listing = os.path.join(os.path.dirname(fs.mount), "l" + v.ext)
                out, rc, err = run_limited(v.program, ["*.bin", listing], fs.mount, False, timeout=60)
                self.assertEqual((rc, err), (255, b""))
                self.assertIn(b"Can't read file 'f001.bin'. Aborting", out)

    @unittest.skipIf(not IS_ROOT, "running as another user with a process limit needs root")
    def test_threads_that_cannot_start(self):
        # RLIMIT_NPROC counts the user's threads: 1 lets no lane start, 2 and
        # 3 start part of a lane (it is not used), 4 and 6 one or two lanes.
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                os.chmod(d, 0o777)
                files = mixed_files(d, count=24, seed=5)
                for threads in (1, 2, 3, 4, 6):
                    limits = [(resource.RLIMIT_NPROC, threads)]
                    out, rc = self.same_both_ways(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext,
                                                  limits=limits, user=NOBODY)
                    self.assertEqual(rc, 0, out[-300:])
                    out, rc = self.same_both_ways(v.program, ["l" + v.ext], d, limits=limits, user=NOBODY)
                    self.assertEqual(out.count(b" - OK"), len(files))

    def test_low_descriptor_stack_and_memory_limits(self):
        # ulimit -n 5: the listing and one data file; 12: a few lanes' files
        # and then none.  ulimit -s 20 (the system's random stack offset
        # and the environment take several KiB of it): the lanes'
        # stacks do not follow it, and the main thread keeps its large
        # buffers off its stack.
        KIB = 1024
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                files = mixed_files(d, count=30, seed=6)
                cases = [([(resource.RLIMIT_NOFILE, 5)], [(resource.RLIMIT_NOFILE, 5)]),
                         ([(resource.RLIMIT_NOFILE, 12)], [(resource.RLIMIT_NOFILE, 12)])]
                if not SANITIZED:
                    cases.append(([(resource.RLIMIT_STACK, 20 * KIB)], [(resource.RLIMIT_STACK, 20 * KIB)]))
                for create, verify in cases:
                    out, rc = self.same_both_ways(v.program, ["*.bin", "l" + v.ext], d, listing="l" + v.ext,
                                                  limits=create)
                    self.assertEqual(rc, 0, (create, out[-300:]))
                    out, rc = self.same_both_ways(v.program, ["l" + v.ext], d, limits=verify)
                    self.assertEqual(out.count(b" - OK"), len(files), verify)

    @unittest.skipIf(SANITIZED, "sanitizers reserve more address space than any limit tried")
    def test_address_space_limits(self):
        # From too little to run at all to enough for every lane: wherever a
        # run on one processor completes, one on all gives the same.
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                mixed_files(d, count=20, seed=8)
                write(d, "l" + v.ext, b"")
                out, rc, _ = run(v.program, ["*.bin", "l" + v.ext], d, env=ENV)
                compared = 0
                for kib in range(20000, 140001, 8000):
                    limits = [(resource.RLIMIT_AS, kib * 1024)]
                    one = run_limited(v.program, ["l" + v.ext], d, True, limits=limits)
                    if one[1] != 0 or b"Task Completed" not in one[0]:
                        continue
                    compared += 1
                    self.assertEqual(run_limited(v.program, ["l" + v.ext], d, False, limits=limits), one, kib)
                if compared == 0:
                    self.skipTest("no limit tried lets a run on one processor complete")

    def test_a_lease_break_is_waited_for_as_on_one_processor(self):
        # Another program holds a write lease on f015.bin and gives it up when
        # the run's open breaks it; a lane's open, which must not wait, hands
        # the row back to the run, which waits for the break at its turn.
        for v in VARIANTS:
            with self.subTest(program=v.program), WorkDir() as d:
                files = mixed_files(d, count=20, seed=9)
                write(d, "l" + v.ext, b"".join(v.entry(n, files[n]) + b"\r\n" for n in sorted(files)))
                for one_cpu in (False, True):
                    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, os.path.join(d, "f015.bin")],
                                              stdout=subprocess.PIPE)
                    ready = holder.stdout.readline()
                    if ready != b"held\n":
                        holder.communicate()
                        self.skipTest("no write lease on this file system")
                    out, rc, err = run_limited(v.program, ["l" + v.ext], d, one_cpu)
                    holder.communicate(timeout=30)
                    self.assertEqual((rc, err), (0, b""))
                    self.assertEqual(out.count(b" - OK"), len(files), out)
                    if one_cpu:
                        self.assertEqual(out, threaded)
                    else:
                        threaded = out

    def test_lanes_take_no_asynchronous_signal(self):
        # While the verify run waits in a FIFO's pass, its lanes are running
        # (the rows behind are more than they may open ahead): each thread but
        # the main one blocks every signal that could be sent.
        with WorkDir() as d:
            write(d, "big.bin", bytes(2 << 20))
            write(d, "more.bin", bytes(3 << 20))
            small = [b"s%02d.bin" % i for i in range(90)]
            for name in small:
                write(d, name.decode(), b"x")
            write(d, "l.md5", b"".join(MD5.entry(n, data) + b"\r\n" for n, data in
                                       [(b"big.bin", bytes(2 << 20)), (b"pipe", b""), (b"more.bin", bytes(3 << 20))]
                                       + [(n, b"x") for n in small]))
            fifo = os.path.join(d, "pipe")
            os.mkfifo(fifo)
            writer = os.open(fifo, os.O_RDWR)
            proc = subprocess.Popen([harness.program("LumoMD5"), "l.md5"], cwd=d, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                deadline = time.monotonic() + 60
                seen = harness.read_until(proc.stdout, b"big.bin - OK", 60)
                tasks = sorted(int(t) for t in os.listdir("/proc/%d/task" % proc.pid))
                lanes = [t for t in tasks if t != proc.pid]
                self.assertTrue(lanes)
                for tid in lanes:
                    with open("/proc/%d/task/%d/status" % (proc.pid, tid)) as f:
                        blocked = int(next(l for l in f if l.startswith("SigBlk:")).split()[1], 16)
                    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGTSTP,
                                signal.SIGCONT, signal.SIGWINCH, signal.SIGALRM, signal.SIGUSR1, signal.SIGCHLD):
                        self.assertTrue(blocked & (1 << (sig - 1)), (tid, sig))
                with open("/proc/%d/status" % proc.pid) as f:
                    main_blocked = int(next(l for l in f if l.startswith("SigBlk:")).split()[1], 16)
                self.assertFalse(main_blocked & (1 << (signal.SIGINT - 1)))
                # The run opens the FIFO after it has shown the row before:
                # the writer stays until it has, or the open would wait for
                # another one.
                while time.monotonic() < deadline and not opened_by(proc.pid, fifo):
                    time.sleep(0.01)
            finally:
                os.close(writer)
                rest, err = proc.communicate(timeout=60)
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertIn(b"more.bin - OK", seen + rest)


def opened_by(pid, path):
    """Whether process `pid` holds `path` open."""
    folder = "/proc/%d/fd" % pid
    try:
        links = [os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)]
    except OSError:
        return False
    return os.path.realpath(path) in links


# Holds a write lease on a file until a reader's open breaks it.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
def broken(*_):
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os._exit(0)
signal.signal(signal.SIGIO, broken)
try:
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
except OSError:
    print("none", flush=True)
    sys.exit(0)
print("held", flush=True)
time.sleep(60)
"""


if __name__ == "__main__":
    unittest.main()
