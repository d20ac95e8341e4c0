"""Shared pieces of the end-to-end tests.

The programs are found in LUMO_BIN_DIR.  LUMO_RUNNER is an optional command
prefix (for example "wine") and LUMO_EXE_SUFFIX an optional file suffix
(".exe"), so that the same cases run against another build.  Under such a
runner the console's line ends are CR LF (LUMO_CONSOLE_CRLF=1) and only the
low 8 bits of an exit status arrive, as on Linux.
"""
import hashlib
import os
import select
import shlex
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

BIN_DIR = os.environ.get("LUMO_BIN_DIR", "")
RUNNER = shlex.split(os.environ.get("LUMO_RUNNER", ""))
EXE_SUFFIX = os.environ.get("LUMO_EXE_SUFFIX", "")
CONSOLE_CRLF = os.environ.get("LUMO_CONSOLE_CRLF", "") == "1"
SOURCE_DIR = os.environ.get("LUMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# LUMO_RUNNER_LINUX=1 says that the runner starts the Linux programs
# themselves (valgrind, say): the Linux-only cases then run as well.
RUNNER_LINUX = os.environ.get("LUMO_RUNNER_LINUX", "") == "1"
UNDER_RUNNER = bool(RUNNER) and not RUNNER_LINUX

linux_only = unittest.skipIf(UNDER_RUNNER, "Linux-only case")
# The programs were built with ThreadSanitizer (the tsan preset).
UNDER_TSAN = os.environ.get("LUMO_TSAN", "") == "1"


def pin_to_one_cpu():
    """For preexec_fn: the child may run on one processor only, which makes
    the checksum programs digest one file at a time (as taskset -c 0 does)."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def pin_to_cpus(count):
    """For preexec_fn: the child may run on the first `count` of its processors."""
    def pin():
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:count]))
    return pin


def default_signals():
    """For preexec_fn: the signals the tests send take their default course
    in the child, also when the suite itself was started with them ignored
    (nohup, a background job of a shell without job control), which the
    programs would rightly keep."""
    for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def read_until(stream, text, timeout, seen=b""):
    """Reads a program's output from `stream` until `text` is in it, the
    output ends or `timeout` seconds have gone; returns what was read (after
    `seen`)."""
    deadline = time.monotonic() + timeout
    while text not in seen and time.monotonic() < deadline:
        if select.select([stream], [], [], 0.1)[0]:
            piece = os.read(stream.fileno(), 65536)
            if not piece:
                break
            seen += piece
    return seen


def cpus():
    """The processors this process may run on."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 1


def program(name):
    return os.path.join(BIN_DIR, name + EXE_SUFFIX)


def run(name, args, cwd, env=None, stdin=subprocess.DEVNULL, timeout=120, one_cpu=False, cpus=None):
    """Runs a program; returns (console bytes, exit status 0..255, stderr bytes).
    `one_cpu`: on one processor only; `cpus`: on that many (Linux)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(RUNNER + [program(name)] + list(args), cwd=cwd, env=full_env,
                          stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout,
                          preexec_fn=pin_to_one_cpu if one_cpu else pin_to_cpus(cpus) if cpus else None)
    return proc.stdout, proc.returncode & 0xFF, proc.stderr


def console(text):
    """The console bytes a program writes for `text` (str or bytes)."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    if CONSOLE_CRLF:
        data = data.replace(b"\n", b"\r\n")
    return data


class WorkDir:
    """A fresh temporary directory as a context manager."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="lumo-e2e-")
        return self._tmp.name

    def __exit__(self, *exc):
        self._tmp.cleanup()
        return False


def write(directory, name, data, mtime=None):
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


class Variant:
    """What the two checksum programs differ in, as the tests see it.  Names
    and the entries and result texts made of them are str or bytes alike."""

    def __init__(self, program, ext, default, kind, digest):
        self.program, self.ext, self.default, self.kind = program, ext, default, kind
        self._digest = digest

    def digest(self, data):
        """The digest's text (str)."""
        return self._digest(data)

    def _text(self, name, data):
        d = self.digest(data)
        return (d.encode(), b" *", b" ") if isinstance(name, bytes) else (d, " *", " ")

    def entry(self, name, data):
        """The listing line of a file, without its line end."""
        d, star, space = self._text(name, data)
        return d + star + name if self.kind == "MD5" else name + space + d

    def result(self, name, data):
        """The create run's result text of a file."""
        d, _, space = self._text(name, data)
        return name + space + d


MD5 = Variant("LumoMD5", ".md5", "CHECK.MD5", "MD5", lambda d: hashlib.md5(d).hexdigest())
SFV = Variant("LumoSFV", ".sfv", "CRC.SFV", "SFV", lambda d: "%08X" % (zlib.crc32(d) & 0xFFFFFFFF))
VARIANTS = (MD5, SFV)
