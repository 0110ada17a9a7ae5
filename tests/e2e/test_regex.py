"""Regex modes through the real binary: the help screen's examples, the worked examples of
escapes, aliases, "***" prefixes, -tu/-tl, anchors and empty matches in both rebuilding forms,
bad patterns (which end the run), and a differential check against tclsh's regsub -all (the
same engine)."""
import os
import random
import shutil
import subprocess
import time
import unittest

from qlntest import ScratchTest


def split_total(out):
    """Splits a filter's stdout into (text, total count) using the -trc report."""
    marker = b"\n## total replaced "
    at = out.rfind(marker)
    if at < 0 or not out.endswith(b" matchs\n"):
        return out, 0
    return out[:at], int(out[at + len(marker):-len(b" matchs\n")])


class HelpExamples(ScratchTest):
    def test_define_rename_in_sources(self):
        src = "#define MY_DEF 1\n#define OTHER MY_DEF\nint x;\n"
        self.write("a.cpp", src)
        self.write("b.h", "#define MY_DEF\n")
        self.write("c.txt", src)
        status, out, err = self.qln("*.cpp", "*.h", '-r:***:(#define.*?)MY_DEF',
                                    '/t:\\1HER_DEF', "-trc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("a.cpp"), b"#define HER_DEF 1\n#define OTHER HER_DEF\nint x;\n")
        self.assertEqual(self.read("b.h"), b"#define HER_DEF\n")
        self.assertEqual(self.read("c.txt"), src.encode())
        self.assertEqual(out, b"\n## total replaced 3 matchs\n")

    def test_server_log_filters(self):
        log = (b"10:00 Connected from 218.79.1.2\n10:01 Connected from 10.0.0.1\n"
               b"Smith logged in\nJones logged in\nJames logged out\n")
        status, out, err = self.qln('/r:Connected.*218.79', '/t:**Attack** \\0', stdin=log)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, log.replace(b"Connected from 218.79",
                                          b"**Attack** Connected from 218.79"))
        status, out, _ = self.qln('/r:^(Smith|James).*\\n', "/t", stdin=log)
        self.assertEqual(status, 0)
        self.assertEqual(out, b"10:00 Connected from 218.79.1.2\n10:01 Connected from 10.0.0.1\n"
                              b"Jones logged in\n")

    def test_zip_listing_to_names(self):
        listing = (b"Archive:  test.zip\n"
                   b"  Length     Date   Time    Name\n"
                   b" --------    ----   ----    ----\n"
                   b"      123  01-02-20 10:20   dir/file1.txt\n"
                   b"     4567  03-04-21 11:22   file2.bin\n"
                   b" --------                   -------\n"
                   b"     4690                   2 files\n")
        status, out, _ = self.qln('/r:^(.{22}:\\d\\d\\s*|(A|  \\a| -|.*files$).*\\n)', "/t",
                                  stdin=listing)
        self.assertEqual(status, 0)
        self.assertEqual(out, b"dir/file1.txt\nfile2.bin\n")

    def test_ignore_newline_and_case_with_upper_replacement(self):
        status, out, _ = self.qln("-rnnlic:hello.world", "-tu:x\\0", stdin=b"Hello\nWORLD!")
        self.assertEqual((status, out), (0, b"XHello\nWORLD!"))


class WorkedExamples(ScratchTest):
    def check(self, args, text, expected, count, forms=("-exp", "-noexp")):
        for form in forms:
            with self.subTest(args=args, text=text, form=form):
                status, out, err = self.qln(*args, form, "-trc", stdin=text)
                got, total = split_total(out)
                self.assertEqual(err, b"")
                self.assertEqual(got, expected)
                self.assertEqual(total, count)
                self.assertEqual(status, 0 if count else 1)

    def test_table(self):
        table = [
            # line feeds: -r treats them as line ends, -rnnl as ordinary characters
            (["-r:^b", "-t:X"], b"a\nb", b"a\nX", 1),
            (["-rnnl:^b", "-t:X"], b"a\nb", b"a\nb", 0),
            (["-rnnl:a.b", "-t:X"], b"a\nb", b"X", 1),
            (["-r:a.b", "-t:X"], b"a\nb", b"a\nb", 0),
            (["-ric:ABC", "-t:X"], b"xabc", b"xX", 1),
            (["-r:ABC", "-t:X"], b"xabc", b"xabc", 0),
            # "***" prefixes and embedded options
            (["-r:***:^x", "-t:-"], b"x\nx", b"-\nx", 1),
            (["-rnnl:***:(?n)^x", "-t:-"], b"x\nx", b"-\n-", 2),
            # "(?" not followed by letters and ")" is no option: the line feed stays ordinary
            (["-r:***:(?:a).b", "-t:X"], b"a\nb", b"X", 1),
            (["-r:***:(?=a)a.b", "-t:X"], b"a\nb", b"X", 1),
            (["-ric:***:(?!x)..", "-t:X"], b"a\nb", b"Xb", 1),
            (["-r:***:(?#n)^x", "-t:-"], b"x\nx", b"-\nx", 1),
            (["-r:***:\\d", "-t:X"], b"a1", b"aX", 1),
            (["-r:***=a.b", "-t:X"], b"axb a.b", b"axb X", 1),
            # Perl-style escapes and their limits
            (["-r:a\\d+b", "-t:X"], b"a12b ab", b"X ab", 1),
            (["-r:\\<x", "-t:Y"], b"ax x", b"axY", 1),
            (["-r:[\\d_]", "-t:X"], b"1_] 5 _", b"X 5 _", 1),
            (["-r:\\\\d", "-t:X"], b"\\d d", b"X d", 1),
            (["-r:a\\.b\\(c", "-t:X"], b"axb(c a.b(c", b"axb(c X", 1),
            (["-r:a\\Nb", "-t:X"], b"aNb", b"X", 1),
            # aliases, in patterns and replacements; capitals are no alias
            (["-r:[[:nl:]]", "-t:|"], b"a\nb", b"a|b", 1),
            (["-r:[:dq:]", "-t:[:sq:]"], b'say "hi"', b"say 'hi'", 2),
            (["-r:[:NL:]", "-t:X"], b"a:N", b"aXX", 2),
            # replacements: escapes, references, backslashes
            (["-r:b", "-t:a\\tb"], b"b", b"a\tb", 1),
            (["-f:b", "-t:a\\tb"], b"b", b"a\\tb", 1),
            (["-r:(\\w+)=(\\w+)", "-t:\\2=\\1"], b"a=b", b"b=a", 1),
            (["-r:(a)|(b)", "-t:[\\0\\2\\5]"], b"a", b"[a]", 1),
            (["-r:q", "-t:x\\\\y\\qz\\"], b"q", b"x\\yqz", 1),
            # -tu / -tl change the replacement, never the inserted group
            (["-r:(abc)", "-tu:x\\1"], b"abc", b"Xabc", 1),
            (["-r:(ABC)", "-tl:X\\1"], b"ABC", b"xABC", 1),
            (["-r:q", "-tu:a\\nb"], b"q", b"ANB", 1),
            (["-r:q", "-tu:a[:nl:]b"], b"q", b"A\nB", 1),
            (["-f:q", "-tu:a\\nb"], b"q", b"A\\NB", 1),
            # empty matches and anchors against the rebuilt text
            (["-r:x*", "-t:-"], b"abc", b"-a-b-c", 3),
            (["-r:x*", "-t:"], b"abc", b"abc", 3),
            (["-r:$", "-t:!"], b"abc", b"abc!", 1),
            (["-rnnl:^a", "-t:"], b"aaab", b"b", 3),
            (["-r:^a", "-t:X"], b"aaa\naa", b"Xaa\nXa", 2),
        ]
        for args, text, expected, count in table:
            self.check(args, text, expected, count)

    def test_forms_differ_after_an_empty_match(self):
        self.check(["-r:^", "-t:\\n"], b"ab", b"\na\nb", 2, forms=["-exp"])
        self.check(["-r:^", "-t:\\n"], b"ab", b"\nab", 1, forms=["-noexp"])

    def test_many_escaped_parentheses_are_literals(self):
        self.check(["-r:" + "\\(" * 10001, "-t:X"], b"(" * 10002, b"X(", 1)

    def test_multibyte_text_is_searched_in_units(self):
        text = "größe Straße 中文".encode()
        self.check(["-r:[[:alpha:]]+e", "-tu:<\\0>"], text, "<größe> <Straße> 中文".encode(), 2)
        self.check(["-r:ß", "-tu:ß"], text, text, 2)  # no simple upper case: stays
        self.check(["-ric:STRASSE|GRÖSSE", "-t:x"], text, text, 0)


class BadPatterns(ScratchTest):
    PATTERNS = ["(a", "a)b(", "a\\", "[a", "a{99999}", "***:(?", "***?", "*a", "a**{",
                "(" * 30000 + "a" + ")" * 30000,
                "***:" + "(?:" * 30000 + "a" + ")" * 30000,
                "(a{255}){255}", "((((((((((a*)*)*)*)*)*)*)*)*)*)*b"]

    def test_the_run_ends_before_any_input(self):
        text = b"a(b)[a]{9}\\ aaaa\n"
        for p in self.PATTERNS:
            for form in ["-exp", "-noexp"]:
                with self.subTest(pattern=p[:20], form=form):
                    status, out, err = self.qln("-r:" + p, "-t:X", form, stdin=text)
                    if status == 0:  # the engine accepted it: then it is a real match
                        self.assertNotEqual(out, text)
                        continue
                    self.assertEqual((status, out), (255, b""))
                    self.assertRegex(err, rb"\A\[FATAL ERROR\] invalid regular expression: "
                                          rb"[^\n]+\n\Z")

    def test_files_are_untouched(self):
        self.write("a.txt", "(a (a")
        old = time.time() - 1000
        os.utime(self.path("a.txt"), (old, old))
        status, out, err = self.qln("*.txt", "-r:(a", "-t:x", "-frc", "-trc")
        self.assertEqual((status, out, err), (255, b"", b"[FATAL ERROR] invalid regular "
                                                        b"expression: parentheses () not "
                                                        b"balanced\n"))
        self.assertEqual(self.read("a.txt"), b"(a (a")
        self.assertEqual(int(os.stat(self.path("a.txt")).st_mtime), int(old))


class NoCandidate(ScratchTest):
    """Inputs that lack a literal every match needs are passed on without being searched; they
    must come out exactly as the searched ones do, mark, bad bytes, reports and files alike."""

    CASES = [
        # pattern, stdin, stdout, status
        ("-r:\\w+@x\\.com", b"no match\n", b"no match\n", 1),
        ("-r:\\w+@x\\.com", b"\xef\xbb\xbfno match\n", b"\xef\xbb\xbfno match\n", 1),
        ("-r:\\w+@x\\.com", b"\xef\xbb\xbf", b"\xef\xbb\xbf", 1),
        ("-r:\\w+@x\\.com", b"\xef\xbb\xbfno @x.com\n", b"\xef\xbb\xbfno @x.com\n", 1),
        ("-r:\\w+@x\\.com", b"a@x.com b\n", b"X b\n", 0),
        ("-r:foo|bar", b"caf\xc3\xa9 only\n", b"caf\xc3\xa9 only\n", 1),
        ("-r:^\\s*#.*$", b"int x;\n\n", b"int x;\n\n", 1),
        ("-r:^\\s*#.*$", b"int x;\n  # y\n", b"int x;\nX\n", 0),
        ("-ric:\\w+ING", b"sing\n", b"X\n", 0),
        ("-ric:\\w+ING", b"sin\n", b"sin\n", 1),
        ("-r:zebra[0-9]", b"zebra\n", b"zebra\n", 1),
    ]

    def test_filters(self):
        for pattern, stdin, stdout, status in self.CASES:
            with self.subTest(pattern=pattern, stdin=stdin):
                # The total is reported only when something was replaced.
                total = b"\n## total replaced 1 matchs\n" if status == 0 else b""
                got = self.qln(pattern, "-t:X", "-trc", stdin=stdin)
                self.assertEqual(got, (status, stdout + total, b""))

    def test_bad_bytes_are_still_reported(self):
        status, out, err = self.qln("-r:\\w+@x\\.com", "-t:X", stdin=b"bad \xff\n")
        self.assertEqual((status, out), (255, b""))
        self.assertIn(b"invalid multibyte sequence", err)

    def test_files_without_a_candidate_are_left_alone(self):
        self.write("a.txt", b"\xef\xbb\xbfnothing\n")
        old = time.time() - 1000
        os.utime(self.path("a.txt"), (old, old))
        status, out, err = self.qln("a.txt", "-r:\\w+@x\\.com", "-t:X", "-frc", "-trc")
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(self.read("a.txt"), b"\xef\xbb\xbfnothing\n")
        self.assertEqual(int(os.stat(self.path("a.txt")).st_mtime), int(old))


TCL_RUNNER = r"""
fconfigure stdin -translation binary
fconfigure stdout -translation binary
proc text {hex} { encoding convertfrom utf-8 [binary format H* $hex] }
while {[gets stdin line] >= 0} {
    lassign $line flags p r t
    set n [regsub -all {*}$flags -- [text $p] [text $t] [text $r] out]
    puts "$n [binary encode hex [encoding convertto utf-8 $out]]"
}
"""


class Generator:
    """Random patterns that cannot match the empty string and use no anchors or escapes."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def atom(self, depth):
        roll = self.rnd.random()
        if depth < 3 and roll < 0.25:
            body, nullable = self.alternation(depth + 1)
            return "(" + body + ")", nullable
        return self.rnd.choice(["a", "b", "c", "é", "中", ".", "[ab]", "[^a]", "[a-c]",
                                "[[:alpha:]]"]), False

    def piece(self, depth):
        atom, nullable = self.atom(depth)
        q = self.rnd.choice(["", "", "", "*", "+", "?", "{1,2}", "{2}", "{0,1}"])
        return atom + q, nullable or q in ("*", "?", "{0,1}")

    def branch(self, depth):
        pieces = [self.piece(depth) for _ in range(self.rnd.randint(1, 3))]
        return "".join(p for p, _ in pieces), all(n for _, n in pieces)

    def alternation(self, depth):
        branches = [self.branch(depth) for _ in range(self.rnd.choice([1, 1, 2, 3]))]
        return "|".join(b for b, _ in branches), any(n for _, n in branches)

    def pattern(self):
        while True:
            p, nullable = self.alternation(0)
            if not nullable:
                return p

    def replacement(self):
        tokens = ["X", "y", "\\0", "\\1", "\\2", "\\3", "\\9"]
        return "".join(self.rnd.choice(tokens) for _ in range(self.rnd.randint(0, 4)))

    def text(self):
        return "".join(self.rnd.choice("aabbcc\né中A") for _ in range(self.rnd.randint(1, 40)))


@unittest.skipUnless(shutil.which("tclsh"), "tclsh is the oracle")
class AgreesWithTcl(ScratchTest):
    # qln switch prefix, the regsub flags with the same meaning
    MODES = [("-rnnl:", []), ("-r:***:", []), ("-rnnlic:", ["-nocase"]), ("-r:", ["-line"]),
             ("-ric:", ["-line", "-nocase"])]

    def test_generated_patterns(self):
        gen = Generator(20240501)
        cases = []
        for i in range(400):
            prefix, flags = self.MODES[i % len(self.MODES)]
            cases.append((prefix, flags, gen.pattern(), gen.replacement(), gen.text(),
                          "-noexp" if i % 3 == 0 else "-exp"))

        self.check_against_tcl(cases)

    def test_back_reference_patterns(self):
        # Doubled runs, which qln matches without the engine, on texts of repeated words.
        patterns = ["***:(?n)(\\w+)\\s+\\1", "***:(\\w+) \\1", "***:(?i)([a-z]+)[ ,]{1,2}\\1",
                    "***:([^ ]+)\\s{2,}\\1", "***:(?n)(\\d+)\\D\\1", "***:(\\w+)\\s*\\1",
                    "***:\\m(\\w+)\\s+\\1\\M", "***:(?i)\\y(\\w+) \\1",
                    "***:\\y(\\S+)\\y\\s+\\1\\y", "***:(\\w+)\\s+\\w+\\s+\\1",
                    "***:(?i)(\\w+) +\\w+[ ,.]+\\1"]
        words = ["the", "The", "theory", "a", "an", "and", "é", "É", "中", "8", "88", "x_y", "k",
                 "\u212a"]
        rnd = random.Random(15)
        cases = []
        for i in range(120):
            prefix, flags = [("-r:", []), ("-ric:", ["-nocase"])][i % 2]
            text = "".join(rnd.choice(words) + rnd.choice([" ", " ", "  ", "\n", ", ", "."])
                           for _ in range(rnd.randint(1, 12)))
            cases.append((prefix, flags, patterns[i % len(patterns)], rnd.choice(["<\\1>", ""]),
                          text, "-noexp" if i % 3 == 0 else "-exp"))
        self.check_against_tcl(cases)

    def test_choices_and_bounded_runs(self):
        # Choices searched branch by branch and runs of one repeated atom, which qln matches
        # without the engine, on texts of digits, capitals and words.
        patterns = ["\\d+|[A-Z]+", "[a-z]{3}", "[[:alpha:]]{2,4}", "the|[a-z]{4}|[0-9]",
                    "ab|ab[c]|a", "[A-Z]{2}|\\d{1,2}|\u00e9+", "\\s\\d|[^ \\n]{3}"]
        pieces = ["12", "7", "ABC", "Q", "the", "The", "abc", "aaaa", " ", "\n", "\u00e9",
                  "\u00c9", "\u212a", "THE", "x1", "ab"]
        rnd = random.Random(25)
        cases = []
        for i in range(140):
            prefix, flags = [("-r:", ["-line"]), ("-ric:", ["-line", "-nocase"]),
                             ("-rnnl:", [])][i % 3]
            text = "".join(rnd.choice(pieces) for _ in range(rnd.randint(1, 30)))
            cases.append((prefix, flags, patterns[i % len(patterns)], rnd.choice(["<\\0>", ""]),
                          text, "-noexp" if i % 4 == 0 else "-exp"))
        self.check_against_tcl(cases)

    def test_lookaheads(self):
        # Runs with a literal looked ahead at, for or against, before a constraint, which qln
        # matches without the engine.
        patterns = ["***:\\w+(?=ing)", "***:\\w+(?!ing)\\y", "***:[a-z]+(?!in)\\M",
                    "***:\\S+(?!g)", "***:\\w+(?=in)\\Y", "***:\\w+(?!ing)\\b"]
        pieces = ["sing", "singing", "ing", "thing", "ingot", "in", "g", "é", "中", "x_", "8",
                  " ", "\n", ", ", "\b"]
        rnd = random.Random(35)
        cases = []
        for i in range(90):
            text = "".join(rnd.choice(pieces) for _ in range(rnd.randint(1, 20)))
            cases.append(("-r:", [], patterns[i % len(patterns)], rnd.choice(["<\\0>", ""]),
                          text, "-noexp" if i % 3 == 0 else "-exp"))
        self.check_against_tcl(cases)

    def check_against_tcl(self, cases):
        """Each (qln prefix, regsub flags, pattern, replacement, text, form) as tclsh has it."""
        def hexed(s):
            return "{" + s.encode().hex() + "}"
        script = "".join("{%s} %s %s %s\n" % (" ".join(flags), hexed(p), hexed(r), hexed(t))
                         for _, flags, p, r, t, _ in cases)
        runner = self.write("runner.tcl", TCL_RUNNER)
        tcl = subprocess.run(["tclsh", runner], input=script.encode(), stdout=subprocess.PIPE,
                             check=True)
        expected = [line.split(" ") for line in tcl.stdout.decode().splitlines()]
        self.assertEqual(len(expected), len(cases))

        for (prefix, flags, p, r, t, form), (count, hex_out) in zip(cases, expected):
            with self.subTest(mode=prefix, pattern=p, replacement=r, text=t, form=form):
                status, out, err = self.qln(prefix + p, "-t:" + r, form, "-trc",
                                            stdin=t.encode())
                got, total = split_total(out)
                self.assertEqual(err, b"")
                self.assertEqual(got, bytes.fromhex(hex_out))
                self.assertEqual(total, int(count))
                self.assertEqual(status, 0 if int(count) else 1)


if __name__ == "__main__":
    unittest.main()
