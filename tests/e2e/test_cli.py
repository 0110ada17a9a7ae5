"""Switch grammar, precedence, help conditions, --version and --help, and the top-level
refusals."""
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
        help_text = help_screen()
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
        # the listings come first; a single "-" is an unknown switch, so the help conditions hold
        self.assertEqual(run(["--version", "-listenc"])[:2], run(["-listenc"])[:2])
        self.assertEqual(run(["-help"]), (1, help_screen(), b""))
        self.assertEqual(run(["-version", "-f:a"]), (1, help_screen(), b""))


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
            (["-f:abc", "-t:Q", "-bogus", "-exp"], b"Q a=b xyz"),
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
        for args in [["-f:" + long_value, "-t:y"], [b"-f:\xff\xfe", "-t:y"], ["-:", "-="],
                     ["-f:a", "-t:" + long_value]]:
            with self.subTest(args=repr(args[0][:10])):
                status, _, _ = self.filt(args, text=b"a")
                self.assertIn(status, (0, 1))


if __name__ == "__main__":
    unittest.main()
