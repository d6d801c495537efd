"""A real full disk for a scenario: a small tmpfs mounted over a folder of the user's profile and
filled, so that Windows calls under Wine fail the way they fail on a full drive."""
import errno
import os
import subprocess


class Unavailable(Exception):
    pass


class FullDisk:
    """Mounts a tmpfs of `size` bytes at `path` (root only). `fill(leave)` fills it up, leaving
    `leave` bytes free; `free()` gives the space back. Unmounted on close."""

    def __init__(self, path, size=256 * 1024):
        self.path, self.size = path, size
        self.path.mkdir(parents=True, exist_ok=True)
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(path)],
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise Unavailable(f"cannot mount a tmpfs here: {p.stderr.strip()}")
        self.filler = path / ".filler"

    def fill(self, leave=0):
        # The space to leave is taken first, the rest is filled until the system refuses, and
        # then the reserve is given back: what stays free is exactly the reserve's pages.
        reserve = self.path / ".reserve"
        if leave:
            reserve.write_bytes(b"\0" * leave)
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        finally:
            os.close(fd)
        if leave:
            reserve.unlink()

    def available(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def free(self):
        self.filler.unlink(missing_ok=True)

    def close(self):
        subprocess.run(["umount", "-l", str(self.path)], check=False)
