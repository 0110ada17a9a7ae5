"""A regular file redirected to standard input is read in place, not copied: every kind of run
gives exactly what the same bytes through a pipe give, from wherever the file's position
stands, and leaves the position at the end. A file that standard output also writes is still
read whole before anything is written."""
import os
import random
import subprocess
import threading
import unittest

from qlntest import QLN, ScratchTest

# With and without characters beyond the BMP: the rebuilt pieces of a text without them go
# straight to the output.
BMP_WORDS = ["the", "The", "thing", "ring", "12", "x", "é", "中文", "θ", "\t", "the\r", "zeb"]
ALL_WORDS = BMP_WORDS + ["😀"]

RUNS = [
    ["-r:(th)e", "-t:\\1E"],
    ["-r:(th)e", "-t:\\1E", "-j:1"],
    ["-ric:the|ing", "-t:<\\0\\0>", "-j:3"],
    ["-r:^the", "-t:", "-noexp"],
    ["-r:zebra[0-9]", "-t:X"],
    ["-f:the", "-t:THE"],
    ["-fic:thing", "-t:X"],
    ["-r:.", "-t:X"],  # splits the pairs: the encoding failure
    ["-r:(th)e", "-t:\\1E", "-preview"],
    ["-any", "-encin:UTF-8", "-encout:UTF-16LE"],
    ["-any", "-encin:UTF-8", "-encout:GB18030"],
    ["-r:e", "-t:E", "-encin:UTF-16BE"],
]


def text(rnd, words, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.choice([0, 2, 9, 40]))) + "\n"
        out.append(line)
        length += len(line.encode())
    return "".join(out).encode()


class StdinFileTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        rnd = random.Random(11)
        cls.inputs = {"bmp": text(rnd, BMP_WORDS, 3 << 20), "all": text(rnd, ALL_WORDS, 3 << 20)}

    def from_file(self, args, data, offset=0):
        """qln's result with the file as standard input, read from `offset`; and where the
        file's position stands afterwards."""
        path = self.write("in.txt", data)
        with open(path, "rb") as f:
            f.seek(offset)
            result = self.qln(*args, stdin=f)
            return result, os.lseek(f.fileno(), 0, os.SEEK_CUR)

    def test_a_redirected_file_gives_what_a_pipe_gives(self):
        for name, data in self.inputs.items():
            for args in RUNS:
                with self.subTest(input=name, args=args):
                    result, position = self.from_file(args, data)
                    self.assertEqual(result, self.qln(*args, stdin=data))
                    self.assertEqual(position, len(data))

    def test_reading_begins_at_the_files_position(self):
        data = self.inputs["bmp"]
        for offset in (16, 5, 4096 + 3):
            for args in (RUNS[0], RUNS[5]):
                with self.subTest(offset=offset, args=args):
                    result, position = self.from_file(args, data, offset)
                    self.assertEqual(result, self.qln(*args, stdin=data[offset:]))
                    self.assertEqual(position, len(data))

    def test_output_over_the_input_file_itself_is_made_from_the_whole_input(self):
        data = self.inputs["bmp"]
        for args in (["-r:(th)e", "-t:<\\1EEE>"], ["-f:the", "-t:<THEEE>"]):
            with self.subTest(args=args):
                expected = self.qln(*args, stdin=data)[1]
                self.assertGreater(len(expected), len(data))
                path = self.write("in.txt", data)
                with open(path, "rb") as src, open(path, "r+b") as dest:
                    p = subprocess.run([QLN, *args], stdin=src, stdout=dest,
                                       stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(self.read("in.txt"), expected)


class CutInputTest(ScratchTest):
    def test_a_file_cut_short_while_read_ends_the_run_with_the_read_error(self):
        data = text(random.Random(3), BMP_WORDS, 24 << 20)
        runs = [["-r:(th)e", "-t:\\1E"], ["-r:(th)e", "-t:\\1E", "-j:1"], ["-r:zebra[0-9]", "-t:X"],
                ["-f:the", "-t:THE"], ["-any", "-encin:UTF-8", "-encout:UTF-16LE"]]
        for args in runs:
            with self.subTest(args=args):
                path = self.write("in.txt", data)
                full = self.qln(*args, stdin=data)[1]
                with open(path, "rb") as src:
                    p = subprocess.Popen([QLN, *args], stdin=src, stdout=subprocess.PIPE, bufsize=0,
                                         stderr=subprocess.PIPE)
                    # Output has begun, so the input is being read; the pipe then holds the
                    # run back while the file is cut.
                    first = p.stdout.read(1)
                    os.truncate(path, 1 << 20)
                    out, err = p.communicate(timeout=60)
                out = first + out
                self.assertEqual(p.returncode, 255)
                self.assertIn(b"CSysFile::Read - error reading file", err)
                self.assertIn(b"<standard input>", err)
                self.assertLess(len(out), len(full))
                self.assertEqual(out, full[:len(out)])


class CutNamedInputTest(ScratchTest):
    def test_a_named_file_cut_short_while_read_ends_with_its_read_error(self):
        # A named file that nothing rewrites is mapped as a redirected one is.
        data = text(random.Random(4), BMP_WORDS, 24 << 20)
        runs = [["-r:(th)e", "-t:\\1E", "-stdout"], ["-f:the", "-t:THE", "-stdout"],
                ["-any", "-encin:UTF-8", "-encout:UTF-16LE", "-stdout"]]
        for args in runs:
            with self.subTest(args=args):
                path = self.write("in.txt", data)
                full = self.qln(*args, path)[1]
                self.assertEqual(full, self.qln(*args, stdin=data)[1])
                p = subprocess.Popen([QLN, *args, path], stdout=subprocess.PIPE, bufsize=0,
                                     stderr=subprocess.PIPE)
                first = p.stdout.read(1)
                os.truncate(path, 1 << 20)
                out, err = p.communicate(timeout=60)
                out = first + out
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(b"CSysFile::Read - error reading file", err)
                self.assertIn(path.encode(), err)
                self.assertLess(len(out), len(full))
                self.assertEqual(out, full[:len(out)])


class ChangingInputTest(ScratchTest):
    def test_a_file_rewritten_while_read_never_breaks_the_run(self):
        # Another writer overwrites stretches of the file, at its size, while qln reads it in
        # place: what comes out is torn as any read of a changing file is, but every run ends
        # as a run (a result or an error report), never in a fault.
        rnd = random.Random(8)
        # ASCII text overwritten by whole aligned blocks of characters of one, two or three
        # bytes: it stays valid UTF-8 without surrogates, so the run takes the lanes that read
        # it in place, while what a first look at a stretch counted no longer holds.
        data = text(rnd, ["the", "The", "thing", "ring", "12", "x", "\t", "zeb"], 8 << 20)
        noise = [(b"the a\n" * 683)[:4096], "é".encode() * 2048,
                 "中".encode() * 1365 + b"\n"]
        runs = [["-r:(th)e", "-t:\\1E"], ["-r:(th)e", "-t:\\1E", "-j:1"], ["-f:the", "-t:THEE"],
                ["-r:\\s+the", "-t:_"], ["-any", "-encin:UTF-8", "-encout:GB18030"],
                ["-r:e", "-t:E", "-encin:UTF-16LE"], ["-r:(th)e", "-t:\\1E", "-preview"]]
        path = self.write("in.txt", data)
        for args in runs:
            with self.subTest(args=args):
                with open(path, "wb") as f:
                    f.write(data)
                stop = threading.Event()

                def scribble():
                    fd = os.open(path, os.O_WRONLY)
                    try:
                        while not stop.is_set():
                            os.pwrite(fd, rnd.choice(noise), rnd.randrange(len(data) >> 12) << 12)
                    finally:
                        os.close(fd)

                writer = threading.Thread(target=scribble)
                writer.start()
                try:
                    with open(path, "rb") as src:
                        results = [self.qln(*args, stdin=src)]
                    # Named, the file is mapped too where nothing rewrites it.
                    named = args if "-preview" in args else [*args, "-stdout"]
                    results.append(self.qln(*named, path))
                finally:
                    stop.set()
                    writer.join()
                for status, out, err in results:
                    self.assertIn(status, (0, 1, 255), err[:1000])
                    self.assertFalse(b"Sanitizer" in err or b"unrecoverable" in err, err[:1000])


if __name__ == "__main__":
    unittest.main()
