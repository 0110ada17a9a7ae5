"""Files on several threads (-j): the same bytes on stdout and stderr, the same exit status and
the same files as the serial run (-j:1), and interrupts that leave every file whole."""
import os
import random
import shutil
import signal
import subprocess
import time
import unittest

from qlntest import QLN, ScratchTest

WORDS = ["fox", "the", "quick", "brown", "dog\n", "Fox", "QUICK", "größe", "ärger\n"]


def text(rnd, words):
    return " ".join(rnd.choice(WORDS) for _ in range(words))


def build_tree(root):
    """About 300 files in nested folders, most with matches, some without, and the inputs that
    end in a report or are skipped: undecodable bytes, a NUL byte, a file named twice (a
    symbolic link and a hard link), an empty file, a byte-order mark, a name that is not
    there; and enough folders for the walk to search them on several threads."""
    rnd = random.Random(11)
    os.makedirs(root)
    for m in range(48):
        os.makedirs(os.path.join(root, "many", "m%02d" % m))
        with open(os.path.join(root, "many", "m%02d" % m, "one.txt"), "wb") as out:
            out.write(text(rnd, 5).encode("utf-8"))
    for d in range(6):
        for f in range(50):
            folder = os.path.join(root, "d%d" % d, "s%d" % (f % 3))
            os.makedirs(folder, exist_ok=True)
            words = rnd.choice([0, 3, 40, 400, 4000])
            body = text(rnd, words) if f % 7 else "nothing to see here\n"
            with open(os.path.join(folder, "f%02d.txt" % f), "wb") as out:
                out.write(body.encode("utf-8"))
    specials = {
        "d0/bad.txt": b"fox \xff\xfe fox\n",
        "d1/bin.txt": b"fox\x00fox\n",
        "d2/empty.txt": b"",
        "d3/mark.txt": b"\xef\xbb\xbffox the fox\n",
        "d4/gbk.txt": "狐狸 fox\n".encode("gbk"),
    }
    for name, data in specials.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(data)
    os.symlink("s0/f03.txt", os.path.join(root, "d5", "link.txt"))
    os.link(os.path.join(root, "d5", "s1", "f04.txt"), os.path.join(root, "d0", "hard.txt"))
    # A list naming a file that is not there (a read error) and one the walk finds anyway.
    with open(os.path.join(root, "names.lst"), "wb") as out:
        out.write(b"missing.txt\nd1/s0/f01.txt\n")


def snapshot(root):
    """Every entry below `root`: file bytes with permission bits, or a link's target."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                found[rel] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    found[rel] = ("file", f.read(), os.stat(p).st_mode & 0o7777)
    return found


class SameAsSerial(ScratchTest):
    """Each case runs twice on the same fresh tree at the same path: -j:1, then -j:4."""

    CASES = [
        ("literal", ["-f:fox", "-t:FOX-FOX", "-frc", "-trc"]),
        ("literal, utf-8 lane", ["-f:fox", "-t:wolf", "-frc", "-trc", "-encin:utf-8"]),
        ("no case, in place", ["-fic:quick", "-t:q", "-noexp", "-frc", "-trc",
                               "-encin:utf-8"]),
        ("regex with groups", ["-r:(qu)(ick)", r"-t:\2\1", "-frc", "-trc", "-encin:utf-8"]),
        ("advanced regex", [r"-r:***:(?n)^(\w+) (\w+)", r"-t:\2 \1", "-frc",
                            "-encin:utf-8"]),
        ("conversion", ["-any", "-encin:gbk", "-encout:utf-16le", "-unisign", "-trc"]),
        ("backups", ["-f:brown", "-t:BROWN", "-bak", "-frc"]),
        ("binary files too", ["-f:fox", "-t:F", "-binary", "-frc", "-trc"]),
        ("nothing found", ["-f:zebra", "-t:Z", "-frc", "-trc"]),
        ("to standard output", ["-f:dog", "-t:cat", "-stdout", "-trc"]),
        ("preview", ["-f:dog", "-t:cat", "-preview", "-frc", "-trc"]),
        ("ignore files and excludes", ["-f:fox", "-t:F", "-frc", "-ignore", "-exclude:*1*"]),
    ]

    def run_on_fresh_tree(self, args, jobs):
        root = self.path("tree")
        shutil.rmtree(root, ignore_errors=True)
        build_tree(root)
        p = subprocess.run([QLN, "-s", "*.txt", "-files:names.lst"] + args + ["-j:%d" % jobs],
                           cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        return p.returncode, p.stdout, p.stderr, snapshot(root)

    def test_every_case_gives_the_serial_bytes(self):
        # Four threads take long stretches of the inputs, nine short ones; both search the
        # tree's folders on several threads.
        for name, args in self.CASES:
            serial = self.run_on_fresh_tree(args, 1)
            for jobs in (4, 9):
                with self.subTest(case=name, jobs=jobs):
                    parallel = self.run_on_fresh_tree(args, jobs)
                    self.assertEqual(parallel[0], serial[0])
                    self.assertEqual(parallel[1], serial[1])
                    self.assertEqual(parallel[2], serial[2])
                    self.assertEqual(parallel[3], serial[3])
                # The run met its error inputs, so the comparison covered them.
                self.assertIn(b"[ERROR] failed reading file: " +
                              os.path.join(self.path("tree"), "missing.txt").encode(),
                              serial[2])

    def test_reports_keep_input_order(self):
        status, out, err, _ = self.run_on_fresh_tree(["-f:fox", "-t:F", "-frc"], 4)
        reported = [line.split(b": ", 1)[1] for line in out.split(b"\n") if line]
        self.assertGreater(len(reported), 100)
        listed = self.run_on_fresh_tree(["-f:fox", "-t:F", "-frc"], 1)[1]
        self.assertEqual(out, listed)
        self.assertEqual(status, 255)  # missing.txt and bad.txt are not found or not decoded


class OneLargeInput(ScratchTest):
    """One input large enough to be cut at line feeds and rebuilt on several threads: -j:4
    gives the bytes, counts and reports of -j:1, as a filter and rewriting a file."""

    CASES = [
        ("filter", [r"-r:\w+ck", "-t:X"]),
        ("filter, line anchors", ["-r:^the|fox$", r"-t:<\0>"]),
        ("filter, not newline-sensitive", ["-rnnl:^quick|dog", "-t:"]),
        ("file, no case, in place", ["-ric:QU(ick)", r"-t:\1", "-noexp", "-frc", "-trc"]),
        ("file, utf-8 edits", ["-r:gr(ö)ße", r"-t:\1", "-frc", "-trc", "-encin:utf-8"]),
        ("filter, literal growing", ["-f:fox", "-t:a fox"]),
        ("filter, literal without case, shrinking", ["-fic:QUICK", "-t:q"]),
    ]

    @classmethod
    def setUpClass(cls):
        rnd = random.Random(5)
        lines = []
        size = 0
        while size < 9 << 20:
            line = text(rnd, rnd.choice([0, 1, 5, 20, 300])) + rnd.choice(["", "\r"]) + "\n"
            lines.append(line)
            size += len(line)
        cls.body = "".join(lines).encode("utf-8")

    def run_jobs(self, args, jobs, lead=b""):
        name = self.path("big.txt")
        with open(name, "wb") as out:
            out.write(lead + self.body)
        files = "-frc" in args
        p = subprocess.run([QLN] + ([name] if files else []) + args + ["-j:%d" % jobs],
                           input=None if files else lead + self.body, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        with open(name, "rb") as f:
            return p.returncode, p.stdout, p.stderr, f.read()

    def assert_same_run(self, got, want):
        # Megabytes apart: name the first differing byte instead of diffing them.
        for part, g, w in zip(("status", "stdout", "stderr", "file"), got, want):
            if g == w:
                continue
            if not isinstance(g, bytes):
                self.fail("%s: %r against %r" % (part, g, w))
            at = next((i for i, (x, y) in enumerate(zip(g, w)) if x != y), min(len(g), len(w)))
            self.fail("%s differs from byte %d: %r against %r"
                      % (part, at, g[at:at + 40], w[at:at + 40]))

    def test_every_case_gives_the_serial_bytes(self):
        for name, args in self.CASES:
            with self.subTest(case=name):
                serial = self.run_jobs(args, 1)
                self.assertEqual(serial[0], 0)  # something was replaced
                self.assert_same_run(self.run_jobs(args, 4), serial)

    def test_marked_input_keeps_its_mark_first(self):
        mark = b"\xef\xbb\xbf"
        for args in (["-f:fox", "-t:F"], [r"-r:\w+ck", "-t:X"]):
            with self.subTest(args=args):
                serial = self.run_jobs(args, 1, mark)
                self.assertTrue(serial[1].startswith(mark))
                self.assert_same_run(self.run_jobs(args, 4, mark), serial)


class Switch(ScratchTest):
    def test_values(self):
        for value, status in [("-j", 0), ("-j:1", 0), ("/J=3", 0), ("-j:999999", 0)]:
            with self.subTest(value=value):
                self.write("a.txt", "fox\n")
                self.assertEqual(self.qln("a.txt", "-f:fox", "-t:dog", value), (status, b"", b""))
                self.assertEqual(self.read("a.txt"), b"dog\n")
        for value in ["0", "x", "-2", "4x", "4294967296"]:
            with self.subTest(value=value):
                self.write("a.txt", "fox\n")
                self.assertEqual(self.qln("a.txt", "-f:fox", "-t:dog", "-j:" + value),
                                 (255, b"", b"[FATAL ERROR] invalid number of threads: " +
                                  value.encode() + b"\n"))
                self.assertEqual(self.read("a.txt"), b"fox\n")


class Interrupts(ScratchTest):
    """A signal while files are being written: those files are finished, no later one starts,
    the reports of the files done come in input order, then one "[ERROR] interrupted"."""

    def test_signal_during_parallel_rewrites(self):
        rnd = random.Random(3)
        original = text(rnd, 600_000).encode("utf-8")
        result = original.replace(b"fox", b"FOXFOXFOX")
        names = ["f%02d.txt" % i for i in range(12)]
        for name in names:
            self.write(name, original)
        landed = 0
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                for name in names:
                    self.write(name, original)
                p = subprocess.Popen([QLN, "*.txt", "-f:fox", "-t:FOXFOXFOX", "-frc", "-j:4"],
                                     cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                journals = lambda: any(n.endswith(".qln-journal") for n in os.listdir(self.dir))
                end = time.monotonic() + 30
                while not journals() and p.poll() is None and time.monotonic() < end:
                    pass
                time.sleep(attempt * 0.01)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate()
                if p.returncode == 0:
                    continue  # the run ended before the signal
                landed += 1
                self.assertEqual((p.returncode, err), (255, b"[ERROR] interrupted\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), names)
                contents = [self.read(n) for n in names]
                for name, data in zip(names, contents):
                    self.assertIn(data, [original, result], name)
                done = [n for n, data in zip(names, contents) if data == result]
                # Every rewritten file is reported, in input order.
                self.assertEqual(out, b"".join(b"\n## %d replacements in file: %s\n" % (
                    original.count(b"fox"), self.path(n).encode()) for n in done))
        if not landed:
            self.skipTest("every run ended before its signal")


if __name__ == "__main__":
    unittest.main()
