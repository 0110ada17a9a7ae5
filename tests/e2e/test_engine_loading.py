"""The regex engine's library is loaded only when a run needs a pattern: with the library
made unloadable, literal, case-mapping, whole-word and conversion runs still work, and a regex
run fails with the loader's message."""
import ctypes
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import QLN  # noqa: E402


def engine_library():
    """The file the system loads for the engine's library, as this process maps it."""
    ctypes.CDLL("libtcl8.6.so")
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/libtcl8.6.so" in path:
                return os.path.realpath(path)
    return None


def run_without_engine(library, args, stdin):
    """Runs qln in a mount namespace of its own where `library` is an empty file."""
    script = 'mount --bind /dev/null "$0" && exec "$@"'
    p = subprocess.run(["unshare", "-m", "sh", "-c", script, library, QLN] + args, input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)
    return p.returncode, p.stdout, p.stderr


class WithoutTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            raise unittest.SkipTest("needs root and unshare to hide the library")
        cls.library = engine_library()
        if not cls.library:
            raise unittest.SkipTest("the engine's library is not installed")
        status, _, err = run_without_engine(cls.library, ["-f:a", "-t:b"], b"a")
        if b"mount" in err or b"unshare" in err:
            raise unittest.SkipTest("no private mount namespace here: " + err.decode())

    def test_runs_that_need_no_pattern_work(self):
        cases = [
            # (switches, input, output, status); a bare conversion replaces nothing
            (["-f:l", "-t:L"], "hello\n", "heLLo\n", 0),
            (["-fic:L", "-tu:x\u00e9"], "hello \u0130\n", "heX\u00c9X\u00c9o \u0130\n", 0),
            (["-fic:\u00c9T\u00c9", "-tl:\u00c0"], "\u00e9t\u00e9 ETE\n", "\u00e0 ETE\n", 0),
            (["-f:w", "-t:W", "-word"], "w ww w\n", "W ww W\n", 0),
            (["-any", "-encin:UTF-8", "-encout:UTF-16LE"], "ab\n", b"a\0b\0\n\0", 1),
            (["-any", "-encin:UTF-8", "-encout:GBK", "-force"], "\u4e2d\n", b"\xd6\xd0\n", 1),
        ]
        for switches, given, wanted, status in cases:
            if isinstance(wanted, str):
                wanted = wanted.encode()
            self.assertEqual(run_without_engine(self.library, switches, given.encode()),
                             (status, wanted, b""), switches)

    def test_a_regex_run_names_the_library(self):
        status, out, err = run_without_engine(self.library, ["-r:l+", "-t:L"], b"hello\n")
        self.assertNotEqual(status, 0)
        self.assertEqual(out, b"")
        self.assertIn(b"error loading dynamic library", err)
        self.assertIn(b"libtcl8.6.so", err)


if __name__ == "__main__":
    unittest.main()
