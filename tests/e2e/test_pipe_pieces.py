"""Standard input through a pipe, rebuilt a piece at a time as it arrives (a literal, a regex
cut after line feeds): the bytes, reports and status of the run that reads it whole, into a
pipe and into a regular file, and nothing of the text left written when a late byte does not
decode."""
import os
import subprocess
import tempfile
import unittest

from qlntest import QLN, ScratchTest

# Some 3 MiB of text: more than the first pieces, which are read before the lane is chosen.
TEXT = ("the café thé 中文 😀 theme\n" * 100000).encode()


def run_piped(args, data, stdout_path=None, append=False):
    """Runs qln with `data` coming through a pipe on its standard input (from cat, as it
    writes); standard output into a pipe, or into the file `stdout_path`.
    (status, stdout, stderr)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    with tempfile.NamedTemporaryFile() as source:
        source.write(data)
        source.flush()
        out = open(stdout_path, "ab" if append else "wb") if stdout_path else subprocess.PIPE
        try:
            cat = subprocess.Popen(["cat", source.name], stdout=subprocess.PIPE)
            p = subprocess.Popen([QLN] + args, stdin=cat.stdout, stdout=out,
                                 stderr=subprocess.PIPE, env=env)
            cat.stdout.close()
            stdout, stderr = p.communicate()
            # Read to its end whatever happens, as reading it whole would: the writer never
            # meets a closed pipe.
            assert cat.wait() == 0, "the pipe was closed before its end"
            return p.returncode, stdout or b"", stderr
        finally:
            if stdout_path:
                out.close()


class PipePieces(ScratchTest):
    def test_the_same_result_as_reading_whole(self):
        cases = [
            ("valid", TEXT, ["-f:the", "-t:THE"]),
            ("mark", b"\xef\xbb\xbf" + TEXT, ["-f:the", "-t:X"]),
            ("fic growing", TEXT, ["-fic:THE", "-t:\u00e9\u00e9\u00e9\u00e9"]),
            ("late invalid", TEXT + b"the \xff the\n" + TEXT, ["-f:the", "-t:THE"]),
            ("truncated at the end", TEXT + b"the \xe4\xb8", ["-f:the", "-t:THE"]),
            ("needle run over pieces", b"a" * 3000001 + TEXT, ["-f:aa", "-t:b"]),
            ("regex", TEXT, ["-r:th(e|é)", "-t:<\\1>"]),
            ("regex mark", b"\xef\xbb\xbf" + TEXT, ["-ric:^THE", "-t:"]),
            ("regex late invalid", TEXT * 4 + b"\xc3(\n", ["-r:[a-z]+", "-t:w"]),
            ("regex line over pieces", b"the " * 3000000 + b"\n" + TEXT, ["-r:the", "-t:a"]),
        ]
        for name, data, switches in cases:
            with self.subTest(name):
                want = run_piped(switches + ["-debug:lane=whole-text"], data)
                got = run_piped(switches + ["-debug"], data)
                self.assertIn(b"(standard input): lane pipe-pieces\n", got[2])
                self.assertEqual(got[0], want[0])
                self.assertEqual(got[1], want[1])
                self.assertEqual(got[2].replace(b"(standard input): lane pipe-pieces\n", b""),
                                 want[2].replace(b"(standard input): lane whole-text\n", b""))

    def test_a_late_undecodable_byte_leaves_a_file_as_it_was(self):
        data = TEXT + b"\xff"
        for append in (False, True):
            with self.subTest(append=append):
                path = self.path("out.txt")
                self.write("out.txt", b"before\n")
                status, _, err = run_piped(["-f:the", "-t:THE"], data, path, append)
                self.assertEqual(status, 255)
                self.assertIn(b"byte offset  = %d" % len(TEXT), err)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"before\n" if append else b"")

    def test_a_late_undecodable_byte_keeps_a_file_written_over(self):
        # Standard output opened over the file's bytes: cutting back would lose those past it.
        path = self.path("out.txt")
        self.write("out.txt", b"x" * (len(TEXT) + 10))
        self.write("in.txt", TEXT + b"\xff")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        with open(path, "r+b") as out:
            p = subprocess.run(["sh", "-c", 'cat "$0" | "$@"', self.path("in.txt"), QLN,
                                "-f:the", "-t:THE"], stdout=out, stderr=subprocess.PIPE,
                               env=env)
        self.assertEqual(p.returncode, 255)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"x" * (len(TEXT) + 10))

    def test_a_file_opened_for_appending_keeps_other_writers_lines(self):
        # Another writer appends while the input arrives; a late failure must not cut its line.
        import time
        path = self.path("out.txt")
        self.write("out.txt", b"before\n")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        with open(path, "ab") as out:
            p = subprocess.Popen([QLN, "-f:the", "-t:THE"], stdin=subprocess.PIPE, stdout=out,
                                 stderr=subprocess.PIPE, env=env)
            p.stdin.write(TEXT)
            p.stdin.flush()
            # Give qln the chance to write what it has (bounded: held text never arrives).
            deadline = time.monotonic() + 2
            while os.path.getsize(path) == len(b"before\n") and time.monotonic() < deadline:
                time.sleep(0.01)
            with open(path, "ab") as other:
                other.write(b"other\n")
            p.stdin.write(b"\xff")
            p.stdin.close()
            p.wait()
            p.stderr.close()
        self.assertEqual(p.returncode, 255)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"before\nother\n")

    def test_a_good_input_streams_into_a_file(self):
        path = self.path("out.txt")
        self.write("out.txt", b"before\n")
        status, _, err = run_piped(["-f:the", "-t:THE", "-debug"], TEXT, path, True)
        self.assertEqual((status, err), (0, b"(standard input): lane pipe-pieces\n"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"before\n" + TEXT.replace(b"the", b"THE"))


if __name__ == "__main__":
    unittest.main()
