"""Large UTF-8 inputs in the regex modes, rebuilt piece by piece over their own bytes: for a
newline-sensitive pattern whose matches stay inside lines, the whole input gives what its
parts (each cut after a line feed, small enough for the whole-text path) give one after the
other, on one thread and on several; marks, signatures and encoding failures as ever."""
import random
import unittest

from qlntest import ScratchTest

WORDS = ["the", "The", "thing", "ring", "h", "12", "x", "é", "中文", "θ", "😀", "\t", "=",
         "the\r"]

# Switches and whether the replacement grows the text.
CASES = [
    ["-r:(th)e", "-t:\\1E"],
    ["-r:^the", "-t:", "-noexp"],
    ["-ric:the|ing", "-t:<\\0\\0>"],
    ["-r:[[:digit:]]+", "-t:N"],
    ["-r:[^\\n]*ing", "-t:-"],
]


def lines(rnd, count):
    out = []
    for _ in range(count):
        n = rnd.choice([0, 1, 3, 8, 20, 300])
        out.append(" ".join(rnd.choice(WORDS) for _ in range(n)) + "\n")
    return out


def parts_of(all_lines, size):
    """The lines joined into parts of about `size` bytes, each ending after a line feed."""
    parts, part = [], []
    length = 0
    for line in all_lines:
        part.append(line)
        length += len(line.encode())
        if length >= size:
            parts.append("".join(part).encode())
            part, length = [], 0
    if part:
        parts.append("".join(part).encode())
    return parts


class PiecesTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        rnd = random.Random(5)
        cls.lines = lines(rnd, 60000)
        cls.parts = parts_of(cls.lines, 200000)
        cls.text = b"".join(cls.parts)
        assert len(cls.text) > 3 << 20

    def expected(self, args, parts):
        out, total = b"", 0
        for part in parts:
            status, stdout, stderr = self.qln(*args, "-trc", stdin=part)
            self.assertEqual(stderr, b"")
            report = stdout.rfind(b"\n## total replaced ")
            if report >= 0:
                total += int(stdout[report:].split()[3])
                stdout = stdout[:report]
            out += stdout
        return out, total

    def test_a_filter_gives_what_its_parts_give(self):
        for args in CASES:
            out, total = self.expected(args, self.parts)
            for jobs in ([], ["-j:1"], ["-j:3"]):
                with self.subTest(args=args, jobs=jobs):
                    status, stdout, stderr = self.qln(*args, *jobs, "-trc", stdin=self.text)
                    self.assertEqual((status, stderr), (0, b""))
                    self.assertEqual(stdout, out + b"\n## total replaced %d matchs\n" % total)

    def test_many_threads_on_an_input_past_the_split_size(self):
        parts = self.parts * 3
        args = ["-ric:the|ing", "-t:<\\0\\0>"]
        out, total = self.expected(args, parts)
        status, stdout, stderr = self.qln(*args, "-trc", stdin=b"".join(parts))
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual(stdout, out + b"\n## total replaced %d matchs\n" % total)

    def test_a_file_in_place_keeps_its_mark_and_a_new_one_gets_the_signature(self):
        mark = b"\xef\xbb\xbf"
        args = ["-r:(th)e", "-t:\\1E"]
        out, total = self.expected(args, [mark + self.parts[0]] + self.parts[1:])
        self.write("marked.txt", mark + self.text)
        self.write("plain.txt", self.text)
        status, stdout, stderr = self.qln("marked.txt", *args, "-frc")
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual(stdout, b"\n## %d replacements in file: %s\n"
                         % (total, self.path("marked.txt").encode()))
        self.assertEqual(self.read("marked.txt"), out)
        status, stdout, stderr = self.qln("plain.txt", *args, "-unisign")
        self.assertEqual((status, stdout, stderr), (0, b"", b""))
        self.assertEqual(self.read("plain.txt"), out)

    def test_a_rebuild_that_splits_a_pair_fails_as_the_whole_text(self):
        # "b ." takes the first half of the pair; the other half cannot be written as UTF-8.
        before = "x\n" * 1500000
        for mark in ("", "\ufeff"):
            with self.subTest(mark=bool(mark)):
                data = (mark + before + "a b 😀 c\nb 😀\n" + "y\n" * 100000).encode()
                self.write("in.txt", data)
                status, stdout, stderr = self.qln("in.txt", "-r:b .", "-t:H")
                position = len(mark) + len(before) + 3
                self.assertEqual(status, 255)
                self.assertEqual(stdout, b"")
                self.assertEqual(
                    stderr, b"[ERROR] failed encoding file: %s\n@ COSTextConv::WCtoMBStrict - "
                    b"character not representable in the output encoding\n"
                    b"  code page    = 65001\n  encoding     = UTF-8\n  position     = %d\n"
                    b"  character    = U+DE00\n" % (self.path("in.txt").encode(), position))
                self.assertEqual(self.read("in.txt"), data)

    def test_bad_bytes_are_reported_at_their_offset(self):
        data = self.text + b"the \xff the\n" + self.parts[0]
        status, stdout, stderr = self.qln("-r:(th)e", "-t:\\1E", stdin=data)
        self.assertEqual((status, stdout), (255, b""))
        self.assertIn(b"[ERROR] failed decoding standard input\n", stderr)
        self.assertIn(b"= %d" % (len(self.text) + 4), stderr)


if __name__ == "__main__":
    unittest.main()
