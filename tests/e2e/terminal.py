"""Running qln with standard output or standard error on a pseudo-terminal."""
import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import time
import tty

from qlntest import QLN


def run_on_terminal(args, cwd, terminal="stdout", env=None, columns=80, stdin=b"",
                    stdout_delay=0, stdout_pace=0, started=None):
    """Runs qln with one stream ("stdout" or "stderr") on a raw pseudo-terminal of the given
    width, so bytes arrive exactly as written. A piped standard output is left unread for
    stdout_delay seconds, then read 64 KiB at a time with stdout_pace seconds between reads.
    Returns (status, terminal bytes, stdout bytes, stderr bytes), the stream on the terminal
    being empty among the last two. `started`, when given, is called with the process and the
    terminal's bytes so far (a bytearray that grows) once it runs, to signal it, say."""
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
    got = {"terminal": bytearray(), "stdout": bytearray(), "stderr": bytearray()}

    def drain(fd, into, delay=0, pace=0):
        time.sleep(delay)
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO on the terminal once the last writer has gone
                break
            if not chunk:
                break
            into.extend(chunk)
            time.sleep(pace)

    readers = [threading.Thread(target=drain, args=(master, got["terminal"]))]
    for name in ("stdout", "stderr"):
        pipe = getattr(p, name)
        if pipe is not None:
            pace = (stdout_delay, stdout_pace) if name == "stdout" else (0, 0)
            readers.append(threading.Thread(target=drain,
                                            args=(pipe.fileno(), got[name], *pace)))
    for r in readers:
        r.start()
    if started:
        started(p, got["terminal"])
    p.stdin.write(stdin)
    p.stdin.close()
    status = p.wait(timeout=120)
    for r in readers:
        r.join(timeout=120)
    for pipe in (p.stdout, p.stderr):
        if pipe is not None:
            pipe.close()
    os.close(master)
    return status, bytes(got["terminal"]), bytes(got["stdout"]), bytes(got["stderr"])
