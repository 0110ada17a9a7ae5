"""Inputs past the limits of the buffers or of memory: an error for that input, and the run
goes on with the next one, leaving the input as it was."""
import os
import re
import resource
import subprocess
import unittest

from qlntest import QLN, ScratchTest

TOO_LARGE = b"@ CTextAppender::Put - rebuilt text too large for a buffer\n"


def sanitized():
    """Whether the binary is the sanitizer build, whose shadow memory needs far more address
    space than any limit that makes memory run out."""
    p = subprocess.run(["readelf", "-d", QLN], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return b"libasan" in p.stdout


def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


class Limits(ScratchTest):
    def error_for(self, name):
        return b"[ERROR] out of memory processing file: " + self.path(name).encode() + b"\n"

    def test_result_too_large_for_a_buffer(self):
        # 2.2 MB with every unit replaced by 1 KB would be 2.2 G units: more than a text holds.
        # It fails on counting, without being built (a few MB of memory; no time limit here,
        # the benchmarks measure that), in every rebuilding form.
        big = b"a" * 2200000
        replacement = "-t:" + "x" * 1024
        for find in ["-f:a", "-fic:A", "-r:a", "-r:a|q", "-r:(a)"]:
            for form in [[], ["-noexp"]]:
                self.write("a.txt", big)
                self.write("b.txt", "a")
                switches = [find, replacement, "-frc"] + form
                status, out, err = self.qln("a.txt", "b.txt", *switches)
                self.assertEqual(status, 255, switches)
                self.assertEqual(err, self.error_for("a.txt") + TOO_LARGE, switches)
                self.assertEqual(out, b"\n## 1 replacements in file: " + self.path("b.txt").encode()
                                 + b"\n", switches)
                self.assertEqual(self.read("a.txt"), big, switches)
                self.assertEqual(self.read("b.txt"), b"x" * 1024, switches)

    def test_result_past_the_estimate_is_whole(self):
        # Results that outgrow every first reservation (and the regex one's half steps) come
        # out complete, in both forms.
        text = ("ab" * 50000 + "\n") * 4
        expected = text.replace("a", "<" + "a" * 40 + ">").encode()
        for switches in [["-f:a"], ["-r:a"], ["-r:(a)"]]:
            for form in [[], ["-noexp"]]:
                self.write("a.txt", text)
                replacement = "-t:<" + "a" * 40 + ">" if switches[0] != "-r:(a)" else \
                    "-t:<" + "\\1" * 40 + ">"
                status, _, err = self.qln("a.txt", *switches, replacement, *form)
                self.assertEqual((status, err), (0, b""), switches + form)
                self.assertEqual(self.read("a.txt"), expected, switches + form)

    @unittest.skipIf(sanitized(), "an address-space limit stops the sanitizer build itself")
    def test_memory_running_out_on_one_input(self):
        # With 300 MB of address space, a 1 GB file cannot even be read whole; the next one is
        # done. A replacement of the same length reads it a piece at a time and needs no more.
        big = self.path("big.txt")
        with open(big, "wb") as f:
            f.truncate(1 << 30)
            f.seek((1 << 30) - 1)
            f.write(b"a")
        self.write("small.txt", "a")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))

        def qln(*args):
            return subprocess.run([QLN, "big.txt", "small.txt", *args], cwd=self.dir,
                                  preexec_fn=limit, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                  timeout=60)

        p = qln("-f:a", "-t:bb")
        self.assertEqual(p.returncode, 255)
        self.assertTrue(p.stderr.startswith(self.error_for("big.txt") + b"@ "), p.stderr)
        self.assertEqual(p.stderr.count(b"\n"), 2, p.stderr)
        self.assertEqual(os.path.getsize(big), 1 << 30)
        self.assertEqual(self.read("small.txt"), b"bb")
        p = qln("-f:a", "-t:c", "-frc")
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout, b"\n## 1 replacements in file: %s\n" % big.encode())
        self.assertEqual(os.path.getsize(big), 1 << 30)
        with open(big, "rb") as f:
            f.seek((1 << 30) - 2)
            self.assertEqual(f.read(), b"\0c")

    @unittest.skipIf(sanitized(), "an address-space limit stops the sanitizer build itself")
    def test_regex_rebuild_running_out_of_memory(self):
        # A large regex rebuild, whole and in pieces on the pool's threads, under limits about
        # what it needs: wherever memory runs out (the engine's own allocations, a thread, the
        # rebuilt text), that input ends with the report and is left as it was, and the run
        # goes on; or the rebuild is complete.
        line = b"alpha beta gamma delta foo bar alm\n"
        text = line * (60000000 // len(line))
        rebuilt = re.sub(rb"a(l|m)", rb"\1\1", text)
        for megabytes in [300, 350, 400, 450]:
            for encoding in [["-encin:cp1252"], []]:
                self.write("big.txt", text)
                self.write("small.txt", "al")
                p = subprocess.run(
                    [QLN, "big.txt", "small.txt", "-r:a(l|m)", "-t:\\1\\1", *encoding],
                    cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(
                        resource.RLIMIT_AS, (megabytes << 20, megabytes << 20)),
                    env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)
                case = (megabytes, encoding)
                if p.returncode == 0:
                    self.assertEqual(p.stderr, b"", case)
                    self.assertTrue(self.read("big.txt") == rebuilt, case)
                else:
                    self.assertEqual(p.returncode, 255, (case, p.stderr))
                    self.assertTrue(p.stderr.startswith(self.error_for("big.txt") + b"@ "),
                                    (case, p.stderr))
                    self.assertEqual(p.stderr.count(b"\n"), 2, (case, p.stderr))
                    self.assertTrue(self.read("big.txt") == text, case)
                self.assertEqual(self.read("small.txt"), b"ll", case)

    @unittest.skipIf(sanitized(), "an address-space limit stops the sanitizer build itself")
    def test_threads_the_system_refuses_lower_the_count(self):
        # Each thread's stack takes 1 GiB of a 3 GiB address space: of the threads -j asks for,
        # most cannot be made. The files, and one large input's pieces, are still all done, with
        # the bytes of a serial run.
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, 1 << 30))
            resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))

        large = b"".join(b"line %d of fox and dog\n" % i for i in range(600000))
        for files, switches in [({"f%02d.txt" % i: b"fox %d\n" % i for i in range(20)},
                                 ["-f:fox", "-t:cat"]),
                                ({"large.txt": large}, ["-r:f(o)x", "-t:c\\1\\1t"])]:
            results = []
            for jobs in ["-j:8", "-j:1"]:
                for name, content in files.items():
                    self.write(name, content)
                p = subprocess.run([QLN, *files, *switches, jobs, "-frc", "-trc"], cwd=self.dir,
                                   preexec_fn=limit, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                   timeout=60)
                results.append((p.returncode, p.stdout, p.stderr,
                                [self.read(name) for name in files]))
            self.assertEqual(results[0], results[1], switches)
            self.assertEqual(results[1][:1] + results[1][2:3], (0, b""), switches)

    @unittest.skipIf(sanitized(), "an address-space limit stops the sanitizer build itself")
    def test_file_of_4_gib_less_one_byte(self):
        # A sparse file: little disk, read quickly. A replacement of the same length streams
        # it in 300 MB of address space; one that is not is the input's lack of memory, not a
        # refusal of its size.
        size = (1 << 32) - 1
        big = self.path("big.txt")
        with open(big, "wb") as f:
            f.truncate(size)
            f.seek(size - 1)
            f.write(b"a")
        if os.stat(big).st_blocks * 512 > (64 << 20):
            self.skipTest("the file system keeps no sparse files")
        self.write("small.txt", "a")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))

        def qln(*args):
            return subprocess.run([QLN, "big.txt", "small.txt", *args], cwd=self.dir,
                                  preexec_fn=limit, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                  timeout=120)

        p = qln("-f:a", "-t:c", "-frc")
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout, b"".join(b"\n## 1 replacements in file: %s\n"
                                            % self.path(n).encode() for n in ["big.txt", "small.txt"]))
        self.assertEqual(os.path.getsize(big), size)
        with open(big, "rb") as f:
            f.seek(size - 2)
            self.assertEqual(f.read(), b"\0c")
        p = qln("-f:c", "-t:dd")
        self.assertEqual(p.returncode, 255)
        self.assertTrue(p.stderr.startswith(self.error_for("big.txt") + b"@ "), p.stderr)
        self.assertEqual(p.stderr.count(b"\n"), 2, p.stderr)
        with open(big, "rb") as f:
            f.seek(size - 2)
            self.assertEqual(f.read(), b"\0c")
        self.assertEqual(self.read("small.txt"), b"dd")

    @unittest.skipUnless(mem_available() > (6 << 30), "needs 6 GB of free memory")
    def test_input_between_2_and_4_gib(self):
        # 2.3 GB of bytes decode to more units than a text holds: the decoder measures it (in
        # pieces that the code-page service takes) and refuses it; the run goes on. (A
        # replacement of the same length would stream it, never decoded whole.)
        huge = self.path("huge.txt")
        with open(huge, "wb") as f:
            f.truncate(2300000000)
        self.write("small.txt", "a")
        status, out, err = self.qln("huge.txt", "small.txt", "-f:a", "-t:bb")
        self.assertEqual((status, out), (255, b""))
        self.assertEqual(err, self.error_for("huge.txt")
                         + b"@ COSTextConv::MBtoWC - failed allocating memory\n")
        self.assertEqual(os.path.getsize(huge), 2300000000)
        self.assertEqual(self.read("small.txt"), b"bb")


if __name__ == "__main__":
    unittest.main()
