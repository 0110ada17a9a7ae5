"""Whole words (-word) through every lane that can take an input, and the find text and the
replacement taken from files (-ff, -tf)."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, help_screen, run  # noqa: E402


def whole_words(pattern, replacement, text, flags=0):
    """The oracle: matches neither preceded nor followed by a word character (ASCII text)."""
    return re.sub(r"(?<!\w)(?:%s)(?!\w)" % pattern, replacement, text, flags=flags)


class WholeWords(ScratchTest):
    def test_only_whole_words_count(self):
        cases = [
            # (switches, input, output)
            (["-f:cat", "-t:dog"], "cat cats concat cat_x (cat) cat", "dog cats concat cat_x (dog) dog"),
            (["-fic:cat", "-t:dog"], "Cat CATS cAt", "dog CATS dog"),
            (["-f:cat", "-t:dog"], "écat caté cat9 9cat été cat", "écat caté cat9 9cat été dog"),
            (["-f:aa", "-t:X"], "aaa aa", "aaa X"),
            (["-f:-x", "-t:Y"], "-x a-x -x", "Y a-x Y"),
            (["-r:foo[0-9]*", "-t:X"], "foo foo12 foo12x xfoo", "X X foo12x xfoo"),
            (["-r:foo[0-9]*", "-t:X", "-noexp"], "foo foo12 foo12x xfoo", "X X foo12x xfoo"),
            (["-ric:^ab", "-t:X"], "AB\nabc\nab", "X\nabc\nX"),
            (["-rnnl:a.b", "-t:X"], "a\nb a\nbc", "X a\nbc"),
            (["-r:([a-z]+)=([a-z]+)", "-t:\\2=\\1"], "a=b x1a=b", "b=a x1a=b"),
            # Letters beyond the BMP are letters; an emoji is not.
            (["-f:cat", "-t:dog"], "\U0001D400cat \U0001F600cat\U0001F600 \U00020000cat",
             "\U0001D400cat \U0001F600dog\U0001F600 \U00020000cat"),
        ]
        for switches, given, wanted in cases:
            status, out, err = run(switches + ["-word"], stdin=given.encode())
            self.assertEqual((out.decode(), err, status), (wanted, b"", 0), switches)

    def test_no_whole_word_exits_1(self):
        status, out, err = run(["-f:cat", "-t:dog", "-word"], stdin=b"cats")
        self.assertEqual((status, out, err), (1, b"cats", b""))

    def test_every_lane_keeps_to_whole_words(self):
        # Large enough for the pieces, the streamed rewrite and the threads over one input.
        line = "cat cats concat cat_ Cat (cat)\n"
        text = line * (9 * 2 ** 20 // len(line))
        cases = [
            # (switches, pattern, replacement, re flags)
            (["-f:cat", "-t:dog"], "cat", "dog", 0),
            (["-f:cat", "-t:kitten"], "cat", "kitten", 0),
            (["-fic:cat", "-t:dog"], "cat", "dog", re.I),
            (["-r:c[a]t", "-t:dog"], "cat", "dog", 0),
            (["-r:c[a]t", "-t:dog", "-encin:ISO-8859-1"], "cat", "dog", 0),
        ]
        for switches, pattern, replacement, flags in cases:
            wanted = whole_words(pattern, replacement, text, flags).encode()
            self.write("big.txt", text)
            status, out, err = self.qln("big.txt", "-word", *switches)
            self.assertEqual((status, err), (0, b""), switches)
            self.assertEqual(self.read("big.txt"), wanted, switches)
            self.write("big.txt", text)
            status, out, err = self.qln("big.txt", "-word", "-stdout", *switches)
            self.assertEqual((status, err), (0, b""), switches)
            self.assertEqual(out, wanted, switches)


class TextsFromFiles(ScratchTest):
    def test_texts_are_taken_as_written(self):
        self.write("find", "a\nb\n")
        self.write("with", "one\ntwo")
        self.write("x.txt", "a\nb\nc a\nb")
        status, out, err = self.qln("x.txt", "-ff:find", "-tf:with", "-frc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("x.txt"), b"one\ntwoc a\nb")
        # The switch without a value says how the text from the file is matched and applied.
        self.write("find", "A\nB")
        self.write("x.txt", "a\nb a\nB")
        status, out, err = self.qln("x.txt", "-fic", "-ff:find", "-tu", "-tf:with")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("x.txt"), b"ONE\nTWO ONE\nTWO")

    def test_a_pattern_the_shell_would_fight(self):
        self.write("pattern", "'(\\$[a-z]+)' \"!\"")
        self.write("with", "<\\1> `!`")
        status, out, err = run(["-r", "-ff:" + self.path("pattern"), "-tf:" + self.path("with")],
                               stdin=b"x '$home' \"!\" y")
        self.assertEqual((status, out, err), (0, b"x <$home> `!` y", b""))

    def test_decoded_as_an_argument(self):
        self.write("find", "你好".encode("gbk"))
        self.write("x.txt", "说你好".encode("gbk"))
        status, out, err = self.qln("x.txt", "-encarg:GBK", "-encin:GBK", "-ff:find", "-t:hi")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("x.txt"), "说hi".encode("gbk"))

    def test_refusals(self):
        self.write("find", "a")
        self.write("x.txt", "a")
        before = os.stat(self.path("x.txt")).st_mtime_ns
        status, out, err = self.qln("x.txt", "-f:b", "-ff:find", "-t:c")
        self.assertEqual((status, out, err),
                         (255, b"", b"[FATAL ERROR] -f takes no text of its own with -ff:FILE\n"))
        status, out, err = self.qln("x.txt", "-f:a", "-t:c", "-tf:find")
        self.assertEqual((status, out, err),
                         (255, b"", b"[FATAL ERROR] -t takes no text of its own with -tf:FILE\n"))
        status, out, err = self.qln("x.txt", "-ff:missing", "-t:c")
        self.assertEqual((status, out), (255, b""))
        self.assertTrue(err.startswith(b"[FATAL ERROR] Vell runtime lib error: CSysFile::Open - "
                                       b"error open file\n  file name  = missing\n"), err)
        self.assertEqual(self.read("x.txt"), b"a")
        self.assertEqual(os.stat(self.path("x.txt")).st_mtime_ns, before)
        # An empty find text is no complete operation.
        self.write("empty", b"")
        status, out, err = self.qln("x.txt", "-ff:empty", "-t:c")
        self.assertEqual((status, out, err), (1, help_screen(), b""))


if __name__ == "__main__":
    unittest.main()
