"""Switch grammar, precedence, help conditions, --version and --help, and the top-level
refusals."""
import os
import re
import shutil
import subprocess
import unittest

from qlntest import ScratchTest, help_screen, run


class HelpScreen(unittest.TestCase):
    def test_help_is_byte_exact_and_exits_1(self):
        cases = [[], ["-h"], ["-?"], ["/?"], ["-H"], ["-f:x"], ["-t:y"], ["-f=", "-t:y"],
                 ["-f:x", "-t:y", "-h"], ["-exp"], ["-"], ["/"], [""]]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual(status, 1)
                self.assertEqual(out, help_screen())
                self.assertEqual(err, b"")

    def test_help_starts_with_empty_line_then_rule(self):
        # Held to the screen's own shape, not only to the fixture it is compared with above.
        status, out, err = run(["-h"])
        self.assertEqual((status, err), (1, b""))
        lines = out.split(b"\n")
        self.assertEqual(lines[0], b"")
        self.assertEqual(lines[1], b"=" * 79)
        self.assertTrue(out.endswith(b"\n"), out[-80:])

    def test_listings_beat_help(self):
        status, out, _ = run(["-listenc", "-h"])
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"\nName                Codepage   Description\n"))


class VersionAndHelp(ScratchTest):
    def test_version_names_qln_and_the_libraries_in_use(self):
        status, out, err = run(["--version"])
        self.assertEqual((status, err), (0, b""))
        m = re.fullmatch(
            rb"qln 2\.3\.5\.0312 \(Tcl (\d+\.\d+[.ab]\d+), ICU (\d+(?:\.\d+)+)\)\n", out)
        self.assertIsNotNone(m, out)
        tclsh = shutil.which("tclsh8.6") or shutil.which("tclsh")
        if tclsh:  # the same shared library the binary loads
            level = subprocess.run([tclsh], input=b"puts [info patchlevel]", capture_output=True)
            self.assertEqual(m.group(1), level.stdout.strip())

    def test_long_switches_answer_at_once_with_exit_0(self):
        self.write("a.txt", b"abc")
        version = run(["--version"])[1]
        help_text = run(["--help"])[1]
        cases = [
            (["--help"], help_text),
            (["--HELP", "-f:a", "-t:b", "a.txt"], help_text),
            (["--help:x", "-h"], help_text),
            (["-h", "--help"], help_text),
            (["--version", "--help"], version),
            (["--Version=", "-r:(a", "-t"], version),
            (["a.txt", "-f:a", "-t:b", "--version"], version),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.assertEqual(self.qln(*args), (0, out, b""))
        self.assertEqual(self.read("a.txt"), b"abc")
        # the listings come first
        self.assertEqual(run(["--version", "-listenc"])[:2], run(["-listenc"])[:2])

    def test_long_help_is_the_help_screen_and_the_linux_switches(self):
        status, out, err = run(["--help"])
        self.assertEqual((status, err), (0, b""))
        screen = help_screen()
        self.assertTrue(out.startswith(screen))
        extra = out[len(screen):].decode()
        self.assertTrue(extra.startswith("\n" + "=" * 79 + "\nLINUX OPTIONs:\n"), extra[:100])
        self.assertTrue(all(len(line) <= 79 for line in extra.split("\n")), extra)
        names = re.findall(r"^  (-\S*?)(?:\[|\s)", extra, re.M)
        longs = re.findall(r"--[a-z0-9-]+", extra)
        self.assertIn("-preview", names)
        self.assertIn("--dry-run", longs)
        # every switch the section names is one qln knows
        for name in set(names + longs) - {"--"}:
            with self.subTest(name=name):
                status, _, err = run([name, "-listenc"])
                self.assertNotIn(b"unknown switch", err)


class SwitchGrammar(ScratchTest):
    def filt(self, args, text=b"abc a=b xyz"):
        return self.qln(*args, stdin=text)

    def test_names_prefixes_and_suffixes(self):
        table = [
            (["-F:abc", "-T:X"], b"X a=b xyz"),
            (["/f=abc", "/t=X"], b"X a=b xyz"),
            (["-f:a=b", "-t:Q"], b"abc Q xyz"),
            (["-f:x", "-fic:abc", "-t:Q"], b"abc a=b Qyz"),  # -f beats -fic
            (["-r:b", "-f:xyz", "-t:Q"], b"abc a=b Q"),  # literal beats regex
            (["-f:xyz", "-t:1", "-t:2"], b"abc a=b 1"),  # first occurrence counts
            (["-f:a", "-t"], b"bc =b xyz"),  # empty replacement deletes
            (["-f:abc", "-t:Q", "-exp", "-"], b"Q a=b xyz"),  # a lone "-" is ignored
            (["-any", "-t:whole"], b"whole"),
        ]
        for args, expected in table:
            with self.subTest(args=args):
                status, out, err = self.filt(args)
                self.assertEqual((out, err), (expected, b""))
                self.assertEqual(status, 0)

    def test_any_without_replacement_is_a_plain_copy(self):
        status, out, _ = self.filt(["-any"])
        self.assertEqual((status, out), (1, b"abc a=b xyz"))

    def test_no_match_exits_1_and_echoes(self):
        status, out, _ = self.filt(["-f:nothere", "-t:Q"])
        self.assertEqual((status, out), (1, b"abc a=b xyz"))

    def test_encarg_utf16_is_refused_on_stdout(self):
        for name in ["utf-16le", " UCS-2 ", "CP1201"]:
            with self.subTest(name=name):
                status, out, err = self.filt(["-encarg:" + name, "-f:a", "-t:b"])
                self.assertEqual(status, 255)
                self.assertEqual(out, b"[FATAL ERROR] due to system's limite, wide char is "
                                      b"not support for the argument.\n")
                self.assertEqual(err, b"")

    def test_slash_opens_a_switch_only_for_known_names(self):
        self.write("f.txt", b"one two")
        status, out, err = self.qln(self.path("f.txt"), "-f:two", "-t:2", "-frc")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.read("f.txt"), b"one 2")
        self.assertEqual(out, b"\n## 1 replacements in file: " + self.path("f.txt").encode()
                         + b"\n")
        status, out, _ = self.qln("/S", "/F:one", "/T:1", "/stdio", stdin=b"one")
        self.assertEqual((status, out), (0, b"1"))

    def test_odd_arguments_never_crash(self):
        long_value = "x" * 100000
        for args in [["-f:" + long_value, "-t:y"], [b"-f:\xff\xfe", "-t:y"], ["-f:a", "-t:b", "--"],
                     ["-f:a", "-t:" + long_value]]:
            with self.subTest(args=repr(args[0][:10])):
                status, _, _ = self.filt(args, text=b"a")
                self.assertIn(status, (0, 1))


def unknown(arg):
    return b"[FATAL ERROR] unknown switch: " + arg + b" (qln -h lists the switches)\n"


class Mistakes(ScratchTest):
    """Typos end the run before any input is touched."""
    OLD = 1_500_000_000

    def setUp(self):
        super().setUp()
        for name in ("a.txt", "b.txt"):
            self.write(name, b"foo bar\n")
            os.utime(self.path(name), (self.OLD, self.OLD))

    def state(self):
        return {n: (self.read(n), os.stat(self.path(n)).st_mtime_ns)
                for n in sorted(os.listdir(self.dir))}

    def test_typos_touch_nothing(self):
        hint = b" takes its text after a colon: "
        table = [
            (["a.txt", "-f:foo", "-t:baz", "-prevew"], unknown(b"-prevew")),
            (["a.txt", "-f:foo", "-t:baz", "-n"], unknown(b"-n")),
            (["a.txt", "-f:foo", "-t:baz", "-back"], unknown(b"-back")),
            (["*.txt", "-F:foo", "-T:baz", "-BAK:x", "-Sync", "--nope=1"], unknown(b"--nope=1")),
            (["a.txt", "-f:foo", "-t:baz", "-:"], unknown(b"-:")),
            (["a.txt", "-f:foo", "-t:baz", "-help"], unknown(b"-help")),
            (["a.txt", "-f:foo", "-t:baz", "---help"], unknown(b"---help")),
            # before the help screen and the listings, so a typo is never hidden
            (["-h", "-x"], unknown(b"-x")),
            (["-listenc", "-x"], unknown(b"-x")),
            (["-recover", "-s", "-x"], unknown(b"-x")),
            (["a.txt", "-f", "foo", "-t", "baz"], b"-f" + hint + b"-f:TEXT\n"),
            (["a.txt", "/F", "foo", "-t:baz"], b"/F" + hint + b"/F:TEXT\n"),
            (["a.txt", "-r", "fo+", "-t:x"], b"-r" + hint + b"-r:TEXT\n"),
        ]
        before = self.state()
        for args, err in table:
            with self.subTest(args=args):
                self.assertEqual(self.qln(*args, stdin=b"foo"), (255, b"", err))
                self.assertEqual(self.state(), before)

    def test_a_lone_dash_and_known_names_are_not_typos(self):
        # "-" stays an ignored switch, so the text comes from standard input
        self.assertEqual(self.qln("-", "-f:foo", "-t:X", stdin=b"foo"), (0, b"X", b""))
        # the help conditions keep the help screen when no text follows the switch
        self.assertEqual(self.qln("-f", "-t:X"), (1, help_screen(), b""))
        self.assertEqual(self.qln("-f", "-h", "x"), (1, help_screen(), b""))
        # a complete operation runs: -t alone deletes the matches
        self.assertEqual(self.qln("-f:foo", "-t", "a.txt"), (0, b"", b""))
        self.assertEqual(self.read("a.txt"), b" bar\n")

    def test_double_dash_ends_the_switches(self):
        self.write("-x.txt", b"foo\n")
        status, out, err = self.qln("-f:foo", "-t:baz", "-frc", "--", "-x.txt", "-prevew")
        self.assertEqual(status, 255)
        self.assertEqual(self.read("-x.txt"), b"baz\n")
        self.assertEqual(out, b"\n## 1 replacements in file: " + self.path("-x.txt").encode()
                         + b"\n")
        missing = self.path("-prevew").encode()
        self.assertEqual(err, b"[ERROR] failed reading file: " + missing + b"\n"
                         b"@ CSysFile::Open - error open file\n"
                         b"  file name  = " + missing + b"\n"
                         b"  sys error  = 2\n"
                         b"  error desc = No such file or directory\n")

    def test_a_named_file_that_does_not_exist_is_an_error(self):
        def failed(name):
            p = self.path(name).encode()
            return (b"[ERROR] failed reading file: " + p + b"\n@ CSysFile::Open - error open "
                    b"file\n  file name  = " + p + b"\n  sys error  = 2\n  error desc = No "
                    b"such file or directory\n")
        status, out, err = self.qln("a.txt", "missing.txt", "no/dir.txt", "b.txt", "-f:foo",
                                    "-t:baz")
        self.assertEqual((status, out), (255, b""))
        self.assertEqual(err, failed("missing.txt") + failed("no/dir.txt"))
        self.assertEqual((self.read("a.txt"), self.read("b.txt")), (b"baz bar\n",) * 2)
        # -s looks for the name in every folder: an error only when it is nowhere
        self.write("sub/c.txt", b"baz\n")
        status, _, err = self.qln("c.txt", "d.txt", "-s", "-f:baz", "-t:q")
        self.assertEqual((status, err), (255, failed("d.txt")))
        self.assertEqual(self.read("sub/c.txt"), b"q\n")
        # wildcards that match nothing and an empty folder stay quiet among other inputs
        os.mkdir(self.path("empty"))
        self.assertEqual(self.qln("a.txt", "*.none", "empty", "-f:baz", "-t:foo")[::2],
                         (0, b""))
        # when nothing at all is found, the run still says so once
        cant = b"[FATAL ERROR] can't find the file(s)!\n"
        for args in (["missing.txt"], ["missing.txt", "missing.txt", "*.none"]):
            with self.subTest(args=args):
                self.assertEqual(self.qln(*args, "-f:a", "-t:b"), (255, b"", cant))

    def test_long_forms(self):
        self.write("list", b"a.txt\0")
        preview = self.qln("a.txt", "-f:foo", "-t:baz", "-preview")
        self.assertEqual(preview[0], 0)
        before = self.state()
        for form in ("--preview", "--dry-run", "--DRY-RUN"):
            with self.subTest(form=form):
                self.assertEqual(self.qln("a.txt", "-f:foo", "-t:baz", form), preview)
                self.assertEqual(self.state(), before)
        status, _, err = self.qln("--files0=list", "-f:foo", "-t:baz", "--bak=.orig",
                                  "--jobs=2")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual((self.read("a.txt"), self.read("a.txt.orig")),
                         (b"baz bar\n", b"foo bar\n"))
        self.qln("b.txt", "-f:foo", "-t:baz", "--bak")
        self.assertEqual(self.read("b.txt~"), b"foo bar\n")
        self.assertEqual(self.qln("a.txt", "-f:baz", "-t:foo", "--jobs=0"),
                         (255, b"", b"[FATAL ERROR] invalid number of threads: 0\n"))


if __name__ == "__main__":
    unittest.main()
