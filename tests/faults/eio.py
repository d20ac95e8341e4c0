"""One file whose reads fail with EIO from a given byte on, for the time of a
`with`, served by the FUSE file system of faultfs.py:

    with eio.FailingFile(data, fail_after=1 << 20, name="big.bin") as path:
        ...  # path: the file; reads at or past fail_after get EIO

`unavailable()` gives the reason why no such file can be served here, or
None."""
import os

from faultfs import FaultFs


def pattern(size):
    """Bytes that change from one offset to the next (no Ctrl-Z among them)."""
    block = bytes(range(1, 252)).replace(b"\x1a", b"\x1b")
    return (block * (size // len(block) + 1))[:size]


def unavailable():
    return FaultFs.unavailable()


class FailingFile:
    """`data` (bytes) served as `name` in a fresh mount; reads at or past
    `fail_after` fail (None: none fails)."""

    def __init__(self, data, fail_after, name="data.bin"):
        self.data, self.fail_after, self.name = data, fail_after, name

    def __enter__(self):
        rules = {} if self.fail_after is None else {self.name: ("eio", self.fail_after)}
        self._fs = FaultFs(rules)
        self._fs.__enter__()
        with open(os.path.join(self._fs.backing, self.name), "wb") as f:
            f.write(self.data)
        return os.path.join(self._fs.mount, self.name)

    def __exit__(self, *exc):
        return self._fs.__exit__(*exc)
