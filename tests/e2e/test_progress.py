#!/usr/bin/env python3
"""The progress line on a terminal: drawn only after a second, at most ten times a second, cut
to the terminal's width, erased before every report and at the end; and never a byte of it
when standard error is not a terminal."""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import QLN, ScratchTest  # noqa: E402
from terminal import run_on_terminal  # noqa: E402

DRAWN = re.compile(rb"\r(qln: (\d+)/(\d+) files, (\d+\.\d) MB, (\d+):(\d\d) ([^\r\x1b]*))\x1b\[K")
ERASE = b"\r\x1b[K"


class ProgressLine(ScratchTest):
    FILES = 40

    def setUp(self):
        super().setUp()
        # Each file fills more than a pipe's buffer on standard output, so a run with -stdout
        # waits until the test reads its output: a run that lasts as long as the test wants,
        # whatever the speed of the machine.
        for n in range(self.FILES):
            self.write(f"f{n:02}-{'long-name-' * 6}.txt", "old line\n" * 20000)
        self.write("f20-bad.txt", b"old \xff\n")

    def slow_run(self, terminal, columns=60, started=None):
        """Runs qln over the files with -stdout, reading nothing for 1.2 s and then slowly."""
        args = ["*.txt", "-f:old", "-t:new", "-stdout"]
        if terminal:
            holder = {}

            def run():
                holder["result"] = run_on_terminal(args, cwd=self.dir, terminal="stderr",
                                                   columns=columns, stdout_delay=1.2,
                                                   stdout_pace=0.01, started=started)
            t = threading.Thread(target=run)
            t.start()
            t.join(120)
            return holder["result"]
        p = subprocess.Popen([QLN] + args, cwd=self.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, LC_ALL="C.UTF-8"))
        time.sleep(1.2)
        out, err = p.communicate(timeout=120)
        return p.returncode, b"", out, err

    def test_drawn_cut_erased_and_gone_at_the_end(self):
        status, shown, out, _ = self.slow_run(terminal=True, columns=60)
        self.assertEqual(status, 255)  # the file that does not decode
        self.assertEqual(out.count(b"new line\n"), self.FILES * 20000)
        draws = DRAWN.findall(shown)
        self.assertGreater(len(draws), 1, shown[:300])
        paths = sorted(self.path(n).encode() for n in os.listdir(self.dir))
        last_done = -1
        for line, done, of, mb, minutes, seconds, name in draws:
            self.assertEqual(int(of), len(paths))
            # The long name is cut to one column short of the width.
            self.assertEqual(len(line.decode()), 59, line)
            self.assertTrue(paths[int(done)].startswith(name), (done, name))
            self.assertGreaterEqual(int(done), last_done)
            last_done = int(done)
            self.assertGreaterEqual(int(minutes) * 60 + int(seconds), 1)
        # At most ten a second: the run cannot have lasted less than the draws allow.
        first_seconds = min(int(d[4]) * 60 + int(d[5]) for d in draws)
        last_seconds = max(int(d[4]) * 60 + int(d[5]) for d in draws)
        self.assertLessEqual(len(draws), 10 * (last_seconds - first_seconds + 1) + 1)
        # Nothing is left on the terminal: the last line drawn is erased.
        last = list(DRAWN.finditer(shown))[-1]
        self.assertTrue(shown[last.end():].startswith(ERASE), shown[-300:])
        # Everything else on the terminal is the error report, after an erase.
        rest = DRAWN.sub(b"", shown)
        report = b"[ERROR] failed decoding file: " + self.path("f20-bad.txt").encode()
        self.assertEqual(rest.replace(ERASE, b"").count(report), 1)
        self.assertIn(ERASE + report, shown)

    def test_erased_before_an_interrupt_ends_the_run(self):
        def interrupt_once_drawn(p, shown):
            def wait_and_signal():
                deadline = time.time() + 60
                while not DRAWN.search(bytes(shown)) and time.time() < deadline:
                    time.sleep(0.01)
                p.send_signal(signal.SIGINT)
            threading.Thread(target=wait_and_signal).start()

        status, shown, _, _ = self.slow_run(terminal=True, started=interrupt_once_drawn)
        self.assertEqual(status, 255)
        message = b"[ERROR] interrupted\n"
        self.assertTrue(shown.endswith(message), shown[-200:])
        # the last line drawn was taken off before the message, by it or by a report's erase
        drawn = list(DRAWN.finditer(shown))
        self.assertTrue(drawn, shown[:300])
        self.assertIn(ERASE, shown[drawn[-1].end():-len(message)])

    def test_nothing_when_standard_error_is_not_a_terminal(self):
        status, _, out, err = self.slow_run(terminal=False)
        self.assertEqual(status, 255)
        self.assertTrue(err.startswith(b"[ERROR] failed decoding file: "), err[:80])
        self.assertNotIn(b"\r", err)
        self.assertNotIn(b"qln: ", err)

    def test_a_quick_run_draws_nothing(self):
        self.write("g.txt", "old\n")
        status, shown, out, _ = run_on_terminal(["g.txt", "-f:old", "-t:new", "-stdout"],
                                                cwd=self.dir, terminal="stderr")
        self.assertEqual((status, shown, out), (0, b"", b"new\n"))


if __name__ == "__main__":
    unittest.main()
