"""Shared helpers for the end-to-end tests: run the real qln binary in a scratch folder."""
import os
import shutil
import subprocess
import tempfile
import unittest

QLN = os.environ.get("QLN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "qln")
QLN = os.path.abspath(QLN)
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def run(args, stdin=b"", cwd=None, env=None, timeout=60, preexec_fn=None):
    """Runs qln; returns (status as the shell shows it, stdout bytes, stderr bytes).

    `stdin` is the input's bytes, or an open file that qln reads from where it stands;
    `preexec_fn` runs in the child before qln starts (limits, another user)."""
    full_env = dict(os.environ)
    full_env.setdefault("LC_ALL", "C.UTF-8")
    if env:
        full_env.update(env)
    feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    p = subprocess.run([QLN] + list(args), cwd=cwd, env=full_env, preexec_fn=preexec_fn,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **feed)
    return p.returncode, p.stdout, p.stderr


class ScratchTest(unittest.TestCase):
    """A test case with a fresh temporary folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qln-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def qln(self, *args, stdin=b"", env=None):
        return run(args, stdin=stdin, cwd=self.dir, env=env)


def help_screen():
    with open(os.path.join(DATA, "help.txt"), "rb") as f:
        return f.read()
