#!/usr/bin/env python3
"""-preview through the real binary: the exact diff (plain, and coloured on a terminal), the
decoded text in the locale's encoding, -any, reports and exit codes equal to the real run's,
diffs that rebuild exactly what the real run writes, and never a byte written to any file."""
import os
import random
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, run  # noqa: E402
from terminal import run_on_terminal  # noqa: E402


def lines_of(text):
    return re.findall(r"[^\n]*\n|[^\n]+$", text)


def apply_diff(original, diff):
    """The text that the unified diff makes of original; fails on any context or removed line
    that does not match, or on a header whose numbers disagree with its lines."""
    source, out, pos = lines_of(original), [], 0
    records = diff.split("\n")
    assert records[-1] == "", "the diff ends with a line feed"
    records = records[:-1]
    assert records[0].startswith("--- ") and records[1].startswith("+++ "), records[:2]
    i = 2
    while i < len(records):
        m = re.fullmatch(r"@@ -(\d+),(\d+) \+(\d+),(\d+) @@", records[i])
        assert m, records[i]
        from_line, from_count, to_line, to_count = map(int, m.groups())
        start = from_line - 1 if from_count else from_line
        assert start >= pos, "hunks overlap"
        out += source[pos:start]
        pos = start
        assert (to_line - 1 if to_count else to_line) == len(out), records[i]
        i += 1
        seen_from = seen_to = 0
        while i < len(records) and not records[i].startswith("@@ "):
            kind, text = records[i][0], records[i][1:]
            i += 1
            if i < len(records) and records[i] == "\\ No newline at end of file":
                i += 1
            else:
                text += "\n"
            if kind in " -":
                assert source[pos] == text, (source[pos], text)
                pos += 1
                seen_from += 1
            if kind in " +":
                out.append(text)
                seen_to += 1
        assert (seen_from, seen_to) == (from_count, to_count), m.group(0)
    return "".join(out + source[pos:])


def reports(stdout):
    """The report lines of a run's output, without the diffs a preview puts among them."""
    return [l for l in stdout.split(b"\n") if l == b"" or l.startswith(b"## ")]


def snapshot(top):
    """Every file below top with its bytes, mode and modification time."""
    state = {}
    for folder, _, names in os.walk(top):
        for name in names:
            p = os.path.join(folder, name)
            st = os.lstat(p)
            with open(p, "rb") as f:
                state[os.path.relpath(p, top)] = (f.read(), st.st_mode, st.st_mtime_ns)
    return state


class PreviewOutput(ScratchTest):
    def test_diff_and_reports_are_exact(self):
        a = self.write("a.txt", "".join(f"line {n}\n" for n in range(1, 21)).replace(
            "line 2\n", "old 2\n").replace("line 15\n", "old 15 old\n"))
        self.write("b.txt", "nothing here\n")
        before = snapshot(self.dir)
        status, out, err = self.qln("*.txt", "-f:old", "-t:new", "-preview", "-frc", "-trc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode(), (
            "--- ./a.txt\n+++ ./a.txt\n"
            "@@ -1,5 +1,5 @@\n line 1\n-old 2\n+new 2\n line 3\n line 4\n line 5\n"
            "@@ -12,7 +12,7 @@\n line 12\n line 13\n line 14\n-old 15 old\n+new 15 new\n"
            " line 16\n line 17\n line 18\n"
            f"\n## 3 replacements in file: {a}\n"
            "\n## total replaced 3 matchs\n"))
        self.assertEqual(snapshot(self.dir), before)

    def test_standard_input_and_a_match_across_lines(self):
        status, out, err = self.qln("-r:b\\nc", "-t:X", "-preview", stdin=b"a\nb\nc\nd")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"--- (standard input)\n+++ (standard input)\n"
                              b"@@ -1,4 +1,3 @@\n a\n-b\n-c\n+X\n d\n"
                              b"\\ No newline at end of file\n")
        status, out, err = self.qln("-f:zz", "-t:y", "-preview", "-trc", stdin=b"abc\n")
        self.assertEqual((status, out, err), (1, b"", b""))

    def test_text_is_shown_in_the_locale_encoding(self):
        # GBK and Shift_JIS files show legibly in a UTF-8 locale; a lone surrogate cannot be
        # shown and is written as its code.
        g = self.write("g.txt", "你好 old\n".encode("gbk"))
        s = self.write("s.txt", "テキスト old\n".encode("shift_jis"))
        u = self.write("u.txt", b"o\x00l\x00d\x00 \x00\x00\xd8\x3d\xd8\x00\xde\n\x00")
        for path, encoding, line in ((g, "GBK", "你好 {}"), (s, "SHIFT_JIS", "テキスト {}"),
                                     (u, "UTF-16LE", "{} \\u{{D800}}\U0001F600")):
            with self.subTest(encoding=encoding):
                status, out, err = self.qln(path, "-f:old", "-t:new", "-encin:" + encoding,
                                            "-preview")
                self.assertEqual((status, err), (0, b""))
                shown = "./" + os.path.basename(path)
                self.assertEqual(out.decode(), f"--- {shown}\n+++ {shown}\n@@ -1,1 +1,1 @@\n"
                                 f"-{line.format('old')}\n+{line.format('new')}\n")

    def test_byte_lane_and_wide_path_show_the_same(self):
        # -f on UTF-8 previews from the bytes, -fic from the decoded text: the same diff, the
        # signature left out of both, and in a GBK locale the same GBK text with escapes.
        a = self.write("a.txt", b"\xef\xbb\xbf" + "一 old\n2\n3\n4\n5\n6\n7\n8\n9 old \U0001F600\n".encode())
        for locale, encoding in (("C.UTF-8", "utf-8"), ("zh_CN.gbk", "gbk")):
            with self.subTest(locale=locale):
                shown = []
                for find in ("-f:old", "-fic:OLD"):
                    status, out, err = self.qln(a, find, "-t:new", "-encin:utf-8", "-preview",
                                                env={"LC_ALL": locale})
                    self.assertEqual((status, err), (0, b""))
                    shown.append(out)
                self.assertEqual(shown[0], shown[1])
                self.assertEqual(shown[0].decode(encoding), (
                    "--- ./a.txt\n+++ ./a.txt\n@@ -1,4 +1,4 @@\n-一 old\n+一 new\n 2\n 3\n 4\n"
                    "@@ -6,4 +6,4 @@\n 6\n 7\n 8\n"
                    + ("-9 old \U0001F600\n+9 new \U0001F600\n" if encoding == "utf-8" else
                       "-9 old \\u{1F600}\n+9 new \\u{1F600}\n")))

    def test_patch_and_git_apply_take_the_diff(self):
        work = os.path.join(self.dir, "work")
        files = {"y.txt": "keep\nold\n", "sub/x.txt": "old\n" * 3, "sub/deep/z.c": "old"}
        for name, text in files.items():
            self.write(os.path.join("work", name), text)
        outside = self.write("outside.txt", "old\n")
        status, diff, err = run(["*", "../outside.txt", "-s", "-f:old", "-t:new", "-preview"],
                                cwd=work)
        self.assertEqual((status, err), (0, b""))
        headers = re.findall(rb"^--- (.*)$", diff, re.M)
        self.assertEqual(headers, [b"./y.txt", b"./sub/deep/z.c", b"./sub/x.txt",
                                   outside.encode()])
        inside = diff[:diff.index(b"--- " + outside.encode())]
        for tool in (["patch", "-p0", "-s"], ["git", "apply"]):
            with self.subTest(tool=tool[0]):
                copy = os.path.join(self.dir, tool[0])
                shutil.copytree(work, copy)
                done = subprocess.run(tool, input=inside, cwd=copy, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                for name, text in files.items():
                    with open(os.path.join(copy, name)) as f:
                        self.assertEqual(f.read(), text.replace("old", "new"), name)

    def test_any_names_each_conversion(self):
        g = self.write("g.txt", "你好\n".encode("gbk"))
        self.write("e.txt", b"")
        h = self.write("h.txt", "再见\n".encode("gbk"))
        status, out, err = self.qln("*.txt", "-any", "-encin:GBK", "-encout:utf-8", "-preview")
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(out.decode(), f"would convert {g} from GBK to utf-8\n"
                                       f"would convert {h} from GBK to utf-8\n")
        status, out, _ = self.qln("-any", "-preview", stdin=b"x")
        self.assertEqual((status, out), (1, b"would convert (standard input) from UTF-8 to UTF-8\n"))

    def test_colours_only_on_a_terminal_without_no_color(self):
        a = self.write("a.txt", "keep\nold\n")
        args = ["a.txt", "-f:old", "-t:new", "-preview"]
        status, shown, _, err = run_on_terminal(args, cwd=self.dir)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(shown.decode(), "--- ./a.txt\n+++ ./a.txt\n\x1b[36m@@ -1,2 +1,2 @@\x1b[m\n"
                                         " keep\n\x1b[31m-old\x1b[m\n\x1b[32m+new\x1b[m\n")
        status, shown, _, _ = run_on_terminal(args, cwd=self.dir, env={"NO_COLOR": "1"})
        self.assertEqual(shown.decode(), "--- ./a.txt\n+++ ./a.txt\n@@ -1,2 +1,2 @@\n keep\n-old\n+new\n")
        # Colours follow standard output, not standard error.
        status, shown, out, _ = run_on_terminal(args, cwd=self.dir, terminal="stderr")
        self.assertEqual((shown, out.count(b"\x1b")), (b"", 0))


class NamesOnATerminal(ScratchTest):
    def test_control_characters_in_names_are_escaped_on_a_terminal_only(self):
        # A name that would clear the screen and fake a line: escaped as ls shows it on a
        # terminal, byte for byte into a pipe, in the reports and the preview's header.
        raw = "x\x1b[2Jy\nz.txt"
        path = os.path.join(self.dir, raw).encode()
        shown = path.replace(b"\x1b", b"\\033").replace(b"\n", b"\\n")
        # the preview's header names it from the current folder (%r)
        relative = b"./" + raw.encode()
        relative_shown = relative.replace(b"\x1b", b"\\033").replace(b"\n", b"\\n")
        cases = [
            (["-f:a", "-t:b", "-frc"], "a", "stdout", b"\n## 1 replacements in file: %s\n"),
            (["-f:a", "-t:b", "-preview"], "a", "stdout",
             b"--- %r\n+++ %r\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+b\n"
             b"\\ No newline at end of file\n"),
            (["-f:a", "-t:b", "-encin:utf-8"], b"a\xff", "stderr",
             b"[ERROR] failed decoding file: %s\n@ CTextLibIConv::MBtoWCStrict - invalid "
             b"multibyte sequence in the input\n  encoding name = utf-8\n  byte offset   = 1\n"),
        ]
        for args, content, terminal, report in cases:
            with self.subTest(args=args):
                self.write(raw, content)
                _, on_terminal, _, _ = run_on_terminal([raw] + args, cwd=self.dir,
                                                       terminal=terminal, env={"NO_COLOR": "1"})
                # (What follows a report, a hint for instance, is not the name's.)
                self.assertTrue(on_terminal.startswith(
                    report.replace(b"%s", shown).replace(b"%r", relative_shown)), on_terminal)
                self.write(raw, content)
                _, out, err = run([raw] + args, cwd=self.dir)
                piped = out if terminal == "stdout" else err
                self.assertTrue(piped.startswith(
                    report.replace(b"%s", path).replace(b"%r", relative)), piped)


class PreviewMatchesTheRealRun(ScratchTest):
    def setUp(self):
        super().setUp()
        self.real = self.dir + "-real"

    def tearDown(self):
        shutil.rmtree(self.real, ignore_errors=True)
        super().tearDown()

    def both(self, *args, stdin=b""):
        """Runs args with -preview here and for real on a copy; returns both results with
        the copy's folder name written as this one's."""
        shutil.rmtree(self.real, ignore_errors=True)
        shutil.copytree(self.dir, self.real)
        preview = self.qln(*args, "-preview", stdin=stdin)
        real = run(args, stdin=stdin, cwd=self.real)
        real = tuple(r if isinstance(r, int) else r.replace(self.real.encode(), self.dir.encode())
                     for r in real)
        return preview, real

    def test_diffs_rebuild_what_the_run_writes(self):
        rng = random.Random(7)
        pieces = ["a", "b", "ab", "", "x y", "aab", "\r"]
        switches = [["-f:a", "-t:"], ["-f:ab", "-t:Q\nR"], ["-fic:A", "-t:aa", "-noexp"],
                    ["-f:b\n", "-t:"], ["-r:b\\n+a", "-t:<\\0>"], ["-r:^a*", "-t:-"],
                    ["-rnnl:b.a", "-t:\\n", "-noexp"], ["-r:$", "-t:!"], ["-r:(a)(b)", "-t:\\2\\1"]]
        for case in range(60):
            text = "\n".join(rng.choice(pieces) for _ in range(rng.randint(1, 40)))
            if rng.random() < 0.5:
                text += "\n"
            args = rng.choice(switches)
            with self.subTest(case=case, text=text, args=args):
                self.write("t.txt", text)
                before = snapshot(self.dir)
                (status, out, err), (real_status, _, real_err) = self.both("t.txt", *args)
                self.assertEqual((status, err), (real_status, real_err))
                self.assertEqual(snapshot(self.dir), before)
                with open(os.path.join(self.real, "t.txt"), "rb") as f:
                    written = f.read().decode()
                if status == 1:
                    self.assertEqual(out, b"")
                elif written == text:
                    self.assertEqual(out, b"", "a rewrite with the same text shows no diff")
                else:
                    self.assertEqual(apply_diff(text, out.decode()), written)

    def test_reports_errors_and_exit_codes_are_the_real_ones(self):
        self.write("a.txt", "one old\n")
        self.write("bad.txt", b"old \xff\n")
        self.write("sub/c.txt", "old old\n")
        self.write("g.txt", "旧 old\n".encode("gbk"))
        cases = [
            ["*.txt", "-s", "-f:old", "-t:new", "-frc", "-trc"],
            ["*.txt", "-f:nothing", "-t:x", "-trc"],
            ["*.txt", "-f:old", "-t:€", "-encin:latin1", "-encout:latin1", "-frc"],
            ["*.txt", "-f:old", "-t:€", "-encin:latin1", "-encout:latin1", "-force", "-frc"],
            ["g.txt", "-encin:gbk", "-encout:ascii", "-any", "-frc", "-trc"],
            ["a.txt", "missing.txt", "-f:old", "-t:new", "-frc"],
            ["nothing*.txt", "-f:old", "-t:new"],
        ]
        for args in cases:
            with self.subTest(args=args):
                (status, out, err), (real_status, real_out, real_err) = self.both(*args)
                self.assertEqual((status, err), (real_status, real_err))
                self.assertEqual(reports(out), reports(real_out))


class PreviewWritesNothing(ScratchTest):
    def test_no_file_changes_with_any_other_switch(self):
        self.write("a.txt", "old one\nold two\n")
        self.write("sub/b.txt", "OLD\n")
        self.write("bad.txt", b"old \xff\n")
        self.write("g.txt", "旧 old\n".encode("gbk"))
        self.write("w.txt", "old\n".encode("utf-16le"))
        old = 1_000_000_000
        for folder, _, names in os.walk(self.dir):
            for name in names:
                os.utime(os.path.join(folder, name), (old, old))
        before = snapshot(self.dir)
        cases = [
            ["-f:old", "-t:new"], ["-fic:OLD", "-t:new", "-noexp"], ["-r:o(l)d", "-t:\\1"],
            ["-rnnlic:OLD.", "-t:", "-noexp"], ["-any"], ["-any", "-t:gone"],
            ["-any", "-encin:gbk", "-encout:utf-8", "-unisign"], ["-f:old", "-t:new", "-stdout"],
            ["-f:old", "-t:new", "-stdio"], ["-f:old", "-t:new", "-encin:utf-16le", "-unisign"],
            ["-f:old", "-t:new", "-encin:utf-8", "-encout:utf-16be", "-force"],
            ["-f:old", "-t:€", "-encout:latin1", "-force", "-frc", "-trc"],
            ["/f:old", "/t:new", "/PREVIEW", "/force"],
            ["-f:old", "-t:new", "-bak"], ["-f:old", "-t:new", "-bak:.orig", "-sync"],
            ["-f:old", "-t:new", "-binary", "-files:a.txt"],
        ]
        for switches in cases:
            with self.subTest(switches=switches):
                args = ["*.txt", "-s"] + switches
                if "/PREVIEW" not in switches:
                    args.append("-Preview")
                status, _, _ = self.qln(*args, stdin=b"old\n")
                self.assertIn(status, (0, 1, 255))
                self.assertEqual(snapshot(self.dir), before)

    def test_a_journal_left_beside_a_file_is_reported_not_applied(self):
        # A real run would first put the original back from the journal: a write.
        self.write("a.txt", "old\n")
        self.write(".a.txt.qln-journal", b"QLNJRNL1 left by a killed run")
        self.write("b.txt", "old\n")
        before = snapshot(self.dir)
        for extra in ([], ["-recover"]):
            with self.subTest(extra=extra):
                status, out, err = self.qln("a.txt", "b.txt", "-f:old", "-t:new", "-preview",
                                            *extra)
                self.assertEqual(status, 255)
                a, b = self.path("a.txt"), self.path("b.txt")
                self.assertEqual(err.decode(), (
                    f"[ERROR] failed reading file: {a}\n"
                    "@ Pipeline::open_file - a journal of an interrupted rewrite is beside the file\n"
                    f"  file name    = {a}\n"
                    f"  journal name = {self.path('.a.txt.qln-journal')}\n"))
                self.assertEqual(out.decode(), "--- ./b.txt\n+++ ./b.txt\n@@ -1,1 +1,1 @@\n-old\n+new\n")
                self.assertEqual(snapshot(self.dir), before)

    def test_a_journal_in_the_state_folder_is_reported_by_its_own_name(self):
        self.write("a.txt", "old\n")
        st = os.stat(self.path("a.txt"))
        journal = self.path("state/qln/%x-%x.qln-journal" % (st.st_dev, st.st_ino))
        self.write(journal, b"QLNJRNL1 left by a killed run")
        before = snapshot(self.dir)
        status, out, err = self.qln("a.txt", "-f:old", "-t:new", "-preview",
                                    env={"XDG_STATE_HOME": self.path("state")})
        a = self.path("a.txt")
        self.assertEqual((status, out, err.decode()), (255, b"", (
            f"[ERROR] failed reading file: {a}\n"
            "@ Pipeline::open_file - a journal of an interrupted rewrite is beside the file\n"
            f"  file name    = {a}\n"
            f"  journal name = {journal}\n")))
        self.assertEqual(snapshot(self.dir), before)


if __name__ == "__main__":
    unittest.main()
