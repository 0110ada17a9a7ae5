"""Files and pipes through the real binary: reports, walks, exit codes, and never losing a file."""
import os
import resource
import signal
import subprocess
import time
import unittest

from attacker import readable_qln
from qlntest import QLN, ScratchTest, run


class FileRuns(ScratchTest):
    def test_rewrites_matching_files_and_reports(self):
        self.write("a.txt", "teh cat, teh dog")
        self.write("b.txt", "nothing here")
        old = time.time() - 1000
        os.utime(self.path("b.txt"), (old, old))
        status, out, err = self.qln("*.txt", "-f:teh", "-t:the", "-frc", "-trc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("a.txt"), b"the cat, the dog")
        self.assertEqual(self.read("b.txt"), b"nothing here")
        self.assertEqual(int(os.stat(self.path("b.txt")).st_mtime), int(old))
        self.assertEqual(out, b"\n## 2 replacements in file: " + self.path("a.txt").encode()
                         + b"\n\n## total replaced 2 matchs\n")

    def test_walks_sub_folders_in_name_order(self):
        for name in ["two/d.txt", "one/b.txt", "a.txt", "one/deep/c.txt", "x.bin"]:
            self.write(name, "x")
        status, out, _ = self.qln("*.txt", "-s", "-f:x", "-t:y", "-frc")
        self.assertEqual(status, 0)
        reported = [line.split(b": ", 1)[1].decode() for line in out.split(b"\n")
                    if line.startswith(b"## ")]
        self.assertEqual(reported, [self.path(n) for n in
                                    ["a.txt", "one/deep/c.txt", "one/b.txt", "two/d.txt"]])
        self.assertEqual(self.read("x.bin"), b"x")

    def test_pattern_forms(self):
        self.write("sub/a.txt", "x")
        self.write("sub/b.log", "x")
        self.write("c.txt", "x")
        os.mkdir(self.path("sub/inner"))
        cases = [(["sub/*.txt"], ["sub/a.txt"]),
                 (["sub"], ["sub/a.txt", "sub/b.log"]),
                 (["*.txt", "sub/*.log"], ["c.txt", "sub/b.log"]),
                 ([self.path("sub", "*.log")], ["sub/b.log"])]
        for patterns, expected in cases:
            with self.subTest(patterns=patterns):
                status, out, _ = self.qln(*patterns, "-f:x", "-t:x", "-frc")
                self.assertEqual(status, 0)
                got = [l.split(b": ", 1)[1].decode() for l in out.split(b"\n") if l]
                self.assertEqual(got, [self.path(e) for e in expected])
        status, out, _ = run(["../*.txt", "-f:x", "-t:x", "-frc"], cwd=self.path("sub/inner"))
        self.assertEqual(out, b"\n## 1 replacements in file: " + self.path("sub/a.txt").encode()
                         + b"\n")

    def test_no_file_found_is_fatal(self):
        status, out, err = self.qln("*.none", "-f:a", "-t:b")
        self.assertEqual((status, out, err), (255, b"", b"[FATAL ERROR] can't find the file(s)!\n"))

    def test_empty_and_unmatched_files_are_untouched(self):
        self.write("empty.txt", b"")
        status, out, _ = self.qln("empty.txt", "-any", "-t:x", "-stdout")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(self.read("empty.txt"), b"")

    def test_file_whose_size_reads_zero_is_read_to_its_end(self):
        # The kernel's own files report no size but hold bytes, made as they are read.
        with open("/proc/version", "rb") as f:
            size, version = os.fstat(f.fileno()).st_size, f.read()
        if size != 0 or b"version" not in version:
            self.skipTest("/proc/version has a size or no word version here")
        status, out, err = self.qln("/proc/version", "-f:version", "-t:VERSION", "-stdout",
                                    "-trc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, version.replace(b"version", b"VERSION")
                         + b"\n## total replaced %d matchs\n" % version.count(b"version"))

    def test_nul_bytes_pass_through(self):
        data = b"a\x00b\x00\x00c"
        self.write("n.txt", data)
        status, _, _ = self.qln("n.txt", "-f:b", "-t:B\x01")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("n.txt"), b"a\x00B\x01\x00\x00c")
        status, out, _ = self.qln("-f:c", "-t:C", stdin=data)
        self.assertEqual(out, b"a\x00b\x00\x00C")

    def test_stdout_mode_rewrites_nothing(self):
        self.write("a.txt", "one")
        self.write("b.txt", "two")
        status, out, _ = self.qln("*.txt", "-f:one", "-t:1", "-stdout", "-frc", "-trc")
        self.assertEqual(status, 0)
        self.assertEqual(out, b"1two\n## total replaced 1 matchs\n")
        self.assertEqual(self.read("a.txt"), b"one")

    def test_stdio_ignores_patterns(self):
        self.write("a.txt", "one")
        status, out, _ = self.qln("a.txt", "-stdio", "-f:o", "-t:0", stdin=b"foo")
        self.assertEqual((status, out), (0, b"f00"))
        self.assertEqual(self.read("a.txt"), b"one")

    def test_forms_agree(self):
        text = "aaa aa a " * 50 + "Straße STRAßE strasse"
        for args in [["-f:aa", "-t:b"], ["-f:a", "-t:aa"], ["-f:a", "-t"], ["-fic:STRAßE", "-t:x"],
                     ["-fic:A", "-t:Aa"]]:
            with self.subTest(args=args):
                _, expanded, _ = self.qln(*args, stdin=text.encode())
                _, in_place, _ = self.qln(*args, "-noexp", stdin=text.encode())
                self.assertEqual(expanded, in_place)
        _, out, _ = self.qln("-fic:STRAßE", "-t:x", stdin="Straße STRAßE strasse".encode())
        self.assertEqual(out, b"x x strasse")

    def test_read_error_does_not_stop_the_others(self):
        self.write("a.txt", "x")
        self.write("b.txt", "x")
        os.mkfifo(self.path("c.txt"))
        os.chmod(self.path("a.txt"), 0)
        status, out, err = run_as_nobody(self.dir, "*.txt", "-f:x", "-t:y", "-frc")
        if status is None:
            self.skipTest("cannot drop privileges here")
        self.assertEqual(status, 255)
        self.assertTrue(err.startswith(b"[ERROR] failed reading file: " + self.path("a.txt")
                                       .encode() + b"\n@ CSysFile::Open - error open file\n"), err)
        self.assertEqual(self.read("b.txt"), b"y")


class NeverLoseAFile(ScratchTest):
    def test_failed_write_leaves_file_byte_identical(self):
        original = b"x" * 3000
        self.write("big.txt", original)
        inode = os.stat(self.path("big.txt")).st_ino

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        status, _, err = run(["big.txt", "-f:x", "-t:yy"], cwd=self.dir, preexec_fn=limit)
        self.assertEqual(status, 255)
        self.assertTrue(err.startswith(b"[ERROR] can't write to file: "
                                       + self.path("big.txt").encode() + b"\n@ "), err)
        self.assertEqual(self.read("big.txt"), original)
        self.assertEqual(os.stat(self.path("big.txt")).st_ino, inode)

    def test_closed_output_pipe_ends_promptly(self):
        text = b"abc\n" * 2_000_000
        p = subprocess.Popen([QLN, "-f:a", "-t:b"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.close()
        _, err = p.communicate(text, timeout=30)
        # the reader has all it wanted: no error report
        self.assertEqual((p.returncode, err), (255, b""))

    def test_closed_output_pipe_is_quiet_in_every_mode(self):
        text = b"abc\n" * 200_000
        self.write("a.txt", text)
        self.write("b.txt", text)
        for args in (["a.txt", "-f:a", "-t:b", "-preview"], ["*.txt", "-f:a", "-t:b", "-stdout"],
                     ["*.txt", "-f:a", "-t:b", "-stdout", "-j:2", "-noexp"]):
            with self.subTest(args=args):
                # a reader that takes one line and goes, as head -1 does
                p = subprocess.Popen([QLN] + args, cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                p.stdout.readline()
                p.stdout.close()
                err = p.stderr.read()
                self.assertEqual((p.wait(timeout=30), err), (255, b""))
        self.assertEqual((self.read("a.txt"), self.read("b.txt")), (text, text))


def run_as_nobody(cwd, *args):
    """Runs qln as user nobody (root reads every file); None when that is not possible."""
    if os.geteuid() != 0:
        return run(args, cwd=cwd)
    os.chmod(cwd, 0o777)
    for name in os.listdir(cwd):
        p = os.path.join(cwd, name)
        if os.path.isfile(p) and os.stat(p).st_mode & 0o777:
            os.chmod(p, 0o666)

    def drop():
        os.setgid(65534)
        os.setuid(65534)

    # The build folder may be one that nobody cannot enter.
    env = dict(os.environ, LC_ALL="C.UTF-8", HOME="/nonexistent")
    env.pop("XDG_STATE_HOME", None)
    try:
        p = subprocess.run([readable_qln()] + list(args), cwd=cwd, env=env, preexec_fn=drop,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    except (PermissionError, subprocess.SubprocessError):
        return None, b"", b""
    return p.returncode, p.stdout, p.stderr


if __name__ == "__main__":
    unittest.main()
