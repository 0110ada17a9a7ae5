"""Mistakes that end the run before any input is read (unknown encoding names, regular
expressions that do not compile), with their exact reports, and what still runs as before."""
import os
import time
import unittest

from qlntest import ScratchTest, help_screen

TEXT = "abc é 中 (a\n".encode()


def unknown(name):
    return b"[FATAL ERROR] unknown text encoding: " + name + b" (qln -listenc lists the names)\n"


def invalid(reason):
    return b"[FATAL ERROR] invalid regular expression: " + reason + b"\n"


class Mistakes(ScratchTest):
    # (arguments, stderr): each ends the run with status 255 and nothing on stdout.
    TABLE = [
        (["-encin:gbkk", "-encout:utf-8", "-f:a", "-t:b"], unknown(b"gbkk")),
        (["-encarg:gbkk", "-f:é", "-t:e"], unknown(b"gbkk")),
        (["-encin:gbkk", "-any"], unknown(b"gbkk")),
        # neither listed nor known to the C library's iconv
        (["-encin:UTF-8", "-encout:latin-one", "-f:a", "-t:b"], unknown(b"latin-one")),
        # the name as given, blanks trimmed, case kept
        (["-encin: GbKk ", "-f:a", "-t:b"], unknown(b"GbKk")),
        (["-encin:", "-f:a", "-t:b"], unknown(b"")),
        # before the compatibility check, which would name the pair on stdout
        (["-encin:gbkk", "-encout:ISO-8859-1", "-any"], unknown(b"gbkk")),
        # -encarg, then -encin, then -encout
        (["-encout:out1", "-encin:in1", "-encarg:arg1", "-f:a", "-t:b"], unknown(b"arg1")),
        (["-encout:out1", "-encin:in1", "-f:a", "-t:b"], unknown(b"in1")),
        # before the pattern is compiled
        (["-encin:gbkk", "-r:(a", "-t:b"], unknown(b"gbkk")),
        (["-r:(a", "-t:x"], invalid(b"parentheses () not balanced")),
        (["-rnnlic:a\\", "-t:x"], invalid(b"invalid escape \\ sequence")),
        (["-ric:[a", "-t:x", "-noexp"], invalid(b"brackets [] not balanced")),
        (["-rnnl:x{2,1}", "-t:x"], invalid(b"invalid repetition count(s)")),
        (["-r:***:(?z)a", "-t:x"], invalid(b"invalid embedded option")),
        (["-r:" + "(" * 20000, "-t:x"], invalid(b"regular expression is too complex")),
        # with -force too: it only lets an unknown encoding name through
        (["-r:*a", "-t:x", "-force"], invalid(b"quantifier operand invalid")),
    ]

    def test_filters_write_nothing(self):
        for args, err in self.TABLE:
            with self.subTest(args=[a[:20] for a in args]):
                self.assertEqual(self.qln(*args, stdin=TEXT), (255, b"", err))

    def test_files_stay_byte_identical(self):
        self.write("a.txt", TEXT)
        old = time.time() - 1000
        os.utime(self.path("a.txt"), (old, old))
        for args, err in self.TABLE:
            for extra in ([], ["-stdout"], ["-frc", "-trc"]):
                with self.subTest(args=[a[:20] for a in args], extra=extra):
                    self.assertEqual(self.qln("a.txt", *args, *extra), (255, b"", err))
                    self.assertEqual(self.read("a.txt"), TEXT)
                    self.assertEqual(int(os.stat(self.path("a.txt")).st_mtime), int(old))

    def test_before_the_files_are_looked_for(self):
        status, out, err = self.qln("missing.txt", "-encin:gbkk", "-f:a", "-t:b")
        self.assertEqual((status, out, err), (255, b"", unknown(b"gbkk")))
        status, out, err = self.qln("missing.txt", "-r:(a", "-t:b")
        self.assertEqual((status, out, err),
                         (255, b"", invalid(b"parentheses () not balanced")))

    def test_earlier_refusals_and_the_help_screen_come_first(self):
        # the UTF-16 argument encoding is refused on stdout, as before
        status, out, err = self.qln("-encarg:UTF-16", "-encin:gbkk", "-f:a", "-t:b")
        self.assertEqual((status, err), (255, b""))
        self.assertTrue(out.startswith(b"[FATAL ERROR] due to system's limite"), out)
        # a command line without a complete operation shows the help screen
        for args in (["-encin:gbkk"], ["-encout:gbkk", "-f:a"], ["-r:(a"], ["-h", "-r:(a", "-t"]):
            with self.subTest(args=args):
                self.assertEqual(self.qln(*args, stdin=TEXT), (1, help_screen(), b""))


class KnownNamesAndForce(ScratchTest):
    def test_listed_and_cp_names_in_any_case(self):
        for args in (["-encin:gbk"], ["-encin:GBK", "-encout:Cp936"], ["-encarg:cp1252"],
                     ["-encin:utf-8", "-encout:UTF-16le"], ["-encin:CP65001"],
                     ["-encin: iso-8859-1 ", "-encout:ISO-8859-1"]):
            with self.subTest(args=args):
                status, out, err = self.qln(*args, "-f:abc", "-t:xyz", stdin=b"abc")
                self.assertEqual((status, err), (0, b""))
                self.assertIn(b"x", out)

    def test_names_only_iconv_knows_convert_through_it(self):
        table = [
            (["-encin:latin1", "-encout:UTF-8", "-f:é", "-t:è"], "é ü", "latin-1", "utf-8"),
            (["-encin:WINDOWS-1252", "-encout:utf-8", "-f:€", "-t:$"], "€ “x”", "cp1252",
             "utf-8"),
            (["-encin:UTF-32LE", "-encout:UTF-8", "-f:é", "-t:e"], "中é\n", "utf-32-le",
             "utf-8"),
            (["-encin:utf8", "-f:é", "-t:e"], "café 中", "utf-8", "utf-8"),
            # the listed pairs still decide what is lossy: -force lets this one through
            (["-encin:utf-8", "-encout:latin1", "-f:é", "-t:ü", "-force"], "é", "utf-8",
             "latin-1"),
        ]
        for args, text, source, target in table:
            with self.subTest(args=args):
                find = next(a[3:] for a in args if a.startswith("-f:"))
                replace = next(a[3:] for a in args if a.startswith("-t:"))
                status, out, err = self.qln(*args, stdin=text.encode(source))
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, text.replace(find, replace).encode(target))
        status, out, _ = self.qln("-encin:utf-8", "-encout:latin1", "-f:é", "-t:ü",
                                  stdin="é".encode())
        self.assertEqual(status, 255)
        self.assertTrue(out.startswith(b"\n## Incompatible text encoding"), out)

    def test_force_keeps_the_byte_for_byte_converter(self):
        data = bytes(range(1, 256))
        status, out, err = self.qln("-encin:NoSuchName", "-f:A", "-t:B", "-force", stdin=data)
        self.assertEqual((status, out, err), (0, data.replace(b"A", b"B"), b""))
        # also as the argument encoding: each byte of the value is one unit
        status, out, err = self.qln("-encarg:gbkk", "-encin:gbkk", "-f:\xe9".encode("latin-1"),
                                    "-t:e", "-force", stdin=b"caf\xe9")
        self.assertEqual((status, out, err), (0, b"cafe", b""))


if __name__ == "__main__":
    unittest.main()
