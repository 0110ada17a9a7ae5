"""Running qln with standard output or standard error on a pseudo-terminal."""
import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import tty

from qlntest import QLN


def run_on_terminal(args, cwd, terminal="stdout", env=None, columns=80, stdin=b""):
    """Runs qln with one stream ("stdout" or "stderr") on a raw pseudo-terminal of the given
    width, so bytes arrive exactly as written. Returns (status, terminal bytes, stdout bytes,
    stderr bytes), the stream on the terminal being empty among the last two."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    full_env = dict(os.environ, LC_ALL="C.UTF-8")
    full_env.pop("NO_COLOR", None)
    full_env.update(env or {})
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[terminal] = slave
    p = subprocess.Popen([QLN] + list(args), cwd=cwd, env=full_env, stdin=subprocess.PIPE,
                         **streams)
    os.close(slave)
    shown = bytearray()

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the last writer has gone
                break
            if not chunk:
                break
            shown.extend(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    out, err = p.communicate(stdin, timeout=60)
    reader.join(timeout=60)
    os.close(master)
    return p.returncode, bytes(shown), out or b"", err or b""
