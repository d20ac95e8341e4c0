"""A folder whose chosen files fail (EIO) or hang when read past a given
byte, served by faultfs.c through FUSE.

    with FaultFs({"bad.bin": ("eio", 1 << 20)}) as fs:
        write(fs.backing, "bad.bin", data)      # files go into the backing folder
        run(..., cwd=fs.mount)                  # and are read through the mount

`FaultFs.unavailable()` gives the reason the file system cannot be served
here (not root, no /dev/fuse, no fuse3 development files), or None; tests
skip with that reason.
"""
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_BUILT = os.path.join(tempfile.gettempdir(), "lumo-faultfs-%d" % os.getuid())


def _build():
    exe = os.path.join(_BUILT, "faultfs")
    src = os.path.join(HERE, "faultfs.c")
    if os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(src):
        return exe
    os.makedirs(_BUILT, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True, text=True,
                           check=True).stdout.split()
    tmp = exe + ".%d" % os.getpid()
    subprocess.run(["cc", "-O1", "-o", tmp, src] + flags, check=True, capture_output=True)
    os.replace(tmp, exe)
    return exe


class FaultFs:
    def __init__(self, rules):
        self.rules = rules

    @staticmethod
    def unavailable():
        if os.geteuid() != 0:
            return "FUSE mounts need root here"
        if not os.path.exists("/dev/fuse"):
            return "no /dev/fuse"
        if shutil.which("fusermount3") is None or shutil.which("pkg-config") is None:
            return "fuse3 (fusermount3, pkg-config) is not installed"
        if subprocess.run(["pkg-config", "--exists", "fuse3"]).returncode != 0:
            return "libfuse3-dev is not installed"
        return None

    def __enter__(self):
        exe = _build()
        self._tmp = tempfile.TemporaryDirectory(prefix="lumo-faultfs-")
        self.backing = os.path.join(self._tmp.name, "backing")
        self.mount = os.path.join(self._tmp.name, "mount")
        os.mkdir(self.backing)
        os.mkdir(self.mount)
        args = [exe, self.backing, self.mount]
        for name, (kind, after) in self.rules.items():
            args.append("%s=%s@%d" % (name, kind, after))
        self._server = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mount):
            if self._server.poll() is not None or time.monotonic() > deadline:
                self._stop()
                raise RuntimeError("faultfs did not mount")
            time.sleep(0.02)
        return self

    def _stop(self):
        subprocess.run(["fusermount3", "-u", "-z", self.mount], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self._server.poll() is None:
            self._server.kill()
        self._server.wait()
        self._tmp.cleanup()

    def __exit__(self, *exc):
        self._stop()
        return False
