"""A file whose reads fail with EIO after a given number of bytes, served by
the FUSE file system eiofs (tests/faults/eiofs.c) for the time of a `with`:

    with eio.FailingFile(data, fail_after=1 << 20, name="big.bin") as path:
        ...  # path: the file; reads at or past fail_after get EIO

The server is found in LUMO_EIOFS, or next to the Linux programs
(LUMO_LINUX_BIN_DIR or LUMO_BIN_DIR, then ../tests/faults/eiofs).
`unavailable()` gives the reason why no such file can be served here (no
/dev/fuse, no server, not root and no fusermount3), or None."""
import os
import shutil
import subprocess
import tempfile
import time


def pattern(size):
    """Bytes that change from one offset to the next (no Ctrl-Z among them)."""
    block = bytes(range(1, 252)).replace(b"\x1a", b"\x1b")
    return (block * (size // len(block) + 1))[:size]


def server():
    explicit = os.environ.get("LUMO_EIOFS")
    if explicit:
        return explicit
    for var in ("LUMO_LINUX_BIN_DIR", "LUMO_BIN_DIR"):
        folder = os.environ.get(var)
        if folder:
            candidate = os.path.join(folder, "..", "tests", "faults", "eiofs")
            if os.access(candidate, os.X_OK):
                return os.path.normpath(candidate)
    return None


def unavailable():
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if server() is None:
        return "the eiofs server was not built (libfuse3-dev, pkg-config)"
    if os.geteuid() != 0 and shutil.which("fusermount3") is None:
        return "not root and no fusermount3"
    return None


def _unmount(point):
    for command in (["fusermount3", "-u", "-z", point], ["umount", "-l", point]):
        if shutil.which(command[0]) and subprocess.run(command, stdout=subprocess.DEVNULL,
                                                       stderr=subprocess.DEVNULL).returncode == 0:
            return


class FailingFile:
    """`data` (bytes) served as `name` in a fresh mount; reads at or past
    `fail_after` fail (None: none fails)."""

    def __init__(self, data, fail_after, name="data.bin"):
        self.data, self.fail_after, self.name = data, fail_after, name

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="lumo-eio-")
        source = os.path.join(self._dir.name, "source")
        with open(source, "wb") as f:
            f.write(self.data)
        self.mount_point = os.path.join(self._dir.name, "mnt")
        os.mkdir(self.mount_point)
        fail = -1 if self.fail_after is None else self.fail_after
        self._proc = subprocess.Popen([server(), self.mount_point, self.name, source, str(fail)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mount_point):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                err = self._proc.stderr.read() if self._proc.poll() is not None else b""
                self._stop()
                raise RuntimeError("eiofs did not mount: %r" % err)
            time.sleep(0.01)
        return os.path.join(self.mount_point, self.name)

    def _stop(self):
        _unmount(self.mount_point)
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._proc.stderr.close()
        self._dir.cleanup()

    def __exit__(self, *exc):
        self._stop()
        return False
