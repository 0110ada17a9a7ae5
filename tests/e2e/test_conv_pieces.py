"""Large inputs converted with -any between stateless encodings, a piece at a time: the whole
input gives what its parts (each cut after a line feed, small enough for the whole-text path)
give one after the other; marks, signatures, -force and decoding failures as ever."""
import random
import unittest

from qlntest import ScratchTest

WORDS = ["the", "The", "thing", "12", "x", "é", "中文", "日本", "Жизнь", "\t", "=", "the\r",
         "\u20ac"]

# Input encoding, the codec that writes it here, output switches.
CASES = [
    ("UTF-8", "utf-8", ["-encout:SHIFT_JIS", "-force"]),
    ("UTF-8", "utf-8", ["-encout:UTF-16LE"]),
    ("UTF-8", "utf-8", ["-encout:UTF-16BE"]),
    ("UTF-8", "utf-8", ["-encout:ISO-8859-1", "-force"]),
    ("GBK", "gbk", ["-encout:UTF-8"]),
    ("SHIFT_JIS", "shift_jis", ["-encout:UTF-8", "-force"]),
]


def text_lines(rnd, count):
    out = []
    for _ in range(count):
        n = rnd.choice([0, 1, 3, 8, 20, 300])
        out.append(" ".join(rnd.choice(WORDS) for _ in range(n)) + "\n")
    return out


def parts_of(lines, codec, size):
    """The lines encoded and joined into parts of about `size` bytes, each ending after a line
    feed."""
    parts, part = [], b""
    for line in lines:
        part += line.encode(codec, errors="replace")
        if len(part) >= size:
            parts.append(part)
            part = b""
    if part:
        parts.append(part)
    return parts


class ConvPiecesTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.lines = text_lines(random.Random(7), 40000)

    def converted(self, args, parts):
        out = b""
        for part in parts:
            status, stdout, stderr = self.qln("-any", *args, stdin=part)
            self.assertEqual((status, stderr), (1, b""))
            out += stdout
        return out

    def test_a_filter_gives_what_its_parts_give(self):
        for encin, codec, args in CASES:
            with self.subTest(encin=encin, args=args):
                parts = parts_of(self.lines, codec, 200000)
                whole = b"".join(parts)
                self.assertGreater(len(whole), 2 << 20)
                args = ["-encin:" + encin, *args]
                status, stdout, stderr = self.qln("-any", *args, stdin=whole)
                self.assertEqual((status, stderr), (1, b""))
                self.assertEqual(stdout, self.converted(args, parts))

    def test_the_mark_is_dropped_and_a_signature_written_once(self):
        parts = parts_of(self.lines, "utf-8", 200000)
        body = self.converted(["-encin:UTF-8", "-encout:UTF-16LE"], parts)
        self.write("in.txt", b"\xef\xbb\xbf" + b"".join(parts))
        status, stdout, stderr = self.qln("in.txt", "-any", "-encin:UTF-8", "-encout:UTF-16LE",
                                          "-unisign")
        self.assertEqual((status, stdout, stderr), (1, b"", b""))
        self.assertEqual(self.read("in.txt"), b"\xff\xfe" + body)
        status, stdout, stderr = self.qln("-any", "-encin:UTF-8", "-encout:UTF-16LE",
                                          stdin=b"\xef\xbb\xbf" + b"".join(parts))
        self.assertEqual((status, stderr), (1, b""))
        self.assertEqual(stdout, body)

    def test_bad_bytes_fail_as_the_whole_text_or_are_substituted_under_force(self):
        parts = parts_of(self.lines, "utf-8", 200000)
        bad = parts[:6] + [b"ok \xff\xfe here\n"] + parts[6:]
        data = b"".join(bad)
        self.write("in.txt", data)
        status, stdout, stderr = self.qln("in.txt", "-any", "-encin:UTF-8", "-encout:UTF-16LE")
        self.assertEqual((status, stdout), (255, b""))
        self.assertTrue(stderr.startswith(b"[ERROR] failed decoding file: %s\n"
                                          % self.path("in.txt").encode()))
        self.assertIn(b"= %d\n" % (len(b"".join(parts[:6])) + 3), stderr)
        self.assertEqual(self.read("in.txt"), data)
        args = ["-encin:UTF-8", "-encout:UTF-16LE", "-force"]
        status, stdout, stderr = self.qln("-any", *args, stdin=data)
        self.assertEqual((status, stderr), (1, b""))
        self.assertEqual(stdout, self.converted(args, bad))

    def test_a_large_filter_on_threads_gives_the_serial_bytes_and_refusal(self):
        # From 8 MiB on, pieces to standard output are converted on several threads.
        parts = parts_of(self.lines, "gbk", 200000) * 5
        good = b"".join(parts)
        self.assertGreater(len(good), 9 << 20)
        bad = good[:-100] + b"\x81\n" + good[-100:]
        for data, status in ((good, 1), (bad, 255)):
            with self.subTest(status=status):
                args = ["-any", "-encin:GBK", "-encout:UTF-8"]
                serial = self.qln(*args, "-j:1", stdin=data)
                self.assertEqual(serial[0], status)
                self.assertEqual(self.qln(*args, stdin=data), serial)
                if status == 255:
                    self.assertEqual(serial[1], b"")  # a refusal writes nothing

    def test_a_sequence_cut_short_before_a_line_feed_keeps_the_line_feed(self):
        # A four-byte form cut short by a line feed is skipped and the line feed kept, at the
        # end of a piece (or of the input) as inside one.
        line = b"some text \x8e\xa1\n"
        data = line * ((1 << 21) // len(line)) + b"end \x8e\xa1\n"
        status, stdout, stderr = self.qln("-any", "-encin:EUC-TW", "-encout:UTF-8", "-force",
                                          stdin=data)
        self.assertEqual((status, stderr), (1, b""))
        self.assertEqual(stdout, data.replace(b"\x8e\xa1", b""))


if __name__ == "__main__":
    unittest.main()
