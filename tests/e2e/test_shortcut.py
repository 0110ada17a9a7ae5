"""The UTF-8 literal lane (-f/-fic with one UTF-8 converter reading and writing) against the
ordinary path and against Python's own computation.

Every case runs twice: as given, which may take the lane, and with -encout:CP65001 added, which
names a second converter for the same encoding and so always goes through the wide text. Both
runs must agree byte for byte: exit status, standard output, standard error and the file
afterwards, as a filter, in place (with -frc -trc) and with -stdout. For valid input the result
must also be the oracle's: decode, drop a leading U+FEFF, replace on the UTF-16 units (folded
through Tcl's lower case for -fic), encode, and write the mark again. The reference run writes
another encoding's name, so it drops a mark and re-encodes what -force let through."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, run  # noqa: E402

REFERENCE = "-encout:CP65001"  # same encoding, another converter: never the lane

_TCL_LOWER = None


def tcl_lower():
    """Tcl's simple lower case of every BMP unit (surrogates map to themselves)."""
    global _TCL_LOWER
    if _TCL_LOWER is None:
        tclsh = shutil.which("tclsh") or shutil.which("tclsh8.6")
        if not tclsh:
            raise unittest.SkipTest("tclsh is needed for the -fic oracle")
        script = (
            "for {set u 0} {$u < 65536} {incr u} {\n"
            "  if {$u >= 0xD800 && $u < 0xE000} {puts $u; continue}\n"
            "  scan [string tolower [format %c $u]] %c l; puts $l\n"
            "}\n")
        out = subprocess.run([tclsh], input=script.encode(), stdout=subprocess.PIPE,
                             check=True).stdout
        _TCL_LOWER = [int(x) for x in out.split()]
        assert len(_TCL_LOWER) == 65536
    return _TCL_LOWER


def units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def oracle(data, needle, replacement, nocase):
    """(output bytes, count) of the wide path for valid UTF-8 `data`."""
    text = data.decode("utf-8")
    mark = b""
    if text.startswith("\ufeff"):  # dropped for the search, written again
        text = text[1:]
        mark = b"\xef\xbb\xbf"
    t, n, r = units(text), units(needle), units(replacement)
    key = (lambda u: tcl_lower()[u]) if nocase else (lambda u: u)
    tk, nk = [key(u) for u in t], [key(u) for u in n]
    out, count, i = [], 0, 0
    while i <= len(t) - len(n):
        if tk[i:i + len(n)] == nk:
            out += r
            i += len(n)
            count += 1
        else:
            out.append(t[i])
            i += 1
    out += t[i:]
    raw = b"".join(bytes((u & 0xFF, u >> 8)) for u in out)
    return mark + raw.decode("utf-16-le").encode("utf-8"), count


# name, input bytes, find switch, needle, replacement, extra switches
CASES = [
    ("plain", b"the cat and the hat", "f", "the", "THE", []),
    ("mark at start", b"\xef\xbb\xbfthe x the", "f", "the", "THE", []),
    ("mark at start, no match", b"\xef\xbb\xbfabc", "f", "the", "THE", []),
    ("mark only", b"\xef\xbb\xbf", "f", "the", "THE", []),
    ("mark in the middle", b"a\xef\xbb\xbfthe\xef\xbb\xbf", "f", "the", "THE", []),
    ("mark as needle", b"\xef\xbb\xbf\xef\xbb\xbfa\xef\xbb\xbf", "f", "\ufeff", "M", []),
    ("nul bytes", b"the\x00the\x00\x00x\x00", "f", "the", "T", []),
    ("needle at both ends", b"thexxthe", "f", "the", "THE", []),
    ("overlapping candidates", b"aaaaa", "f", "aa", "b", []),
    ("replacement holds the needle", b"aaa-a", "f", "a", "aa", []),
    ("empty replacement", b"the the  the", "f", "the", "", []),
    ("whole text is one match", b"the", "f", "the", "", []),
    ("four-byte characters", "\U0001F600the\U0001F600x\U0001F600".encode(), "f",
     "\U0001F600", "\U0001F601\U0001F602", []),
    ("needle beside four-byte characters", "\U0001F600the\U0001F600".encode(), "f", "the",
     "\u00e9", []),
    ("needle outside ASCII", "ñandú ñ n\u0303".encode(), "f", "ñ", "n", []),
    ("no match", b"nothing here", "f", "the", "THE", []),
    # A replacement of the same length rewrites a file at its matches alone.
    ("same length beside a mark", b"\xef\xbb\xbf\xef\xbb\xbfthe\xef\xbb\xbf", "f", "\ufeff",
     "\u20ac", []),
    ("same length, overlapping candidates", b"aaaaa", "f", "aa", "bb", []),
    ("same length, nocase", b"The tHe xTHE", "fic", "the", "\u00e9a", []),
    ("same length, unisign adds a mark", b"the x the", "f", "the", "THE", ["-unisign"]),
    ("long text, growing", ("x the ñ \U0001F600 " * 3000).encode(), "f", "the", "<THE>", []),
    ("long text, shrinking", ("the\u00e9the " * 3000).encode(), "f", "the", "", []),
    ("noexp growing", b"the the xthe", "f", "the", "THE!", ["-noexp"]),
    ("noexp shrinking", b"the the xthe", "f", "the", "t", ["-noexp"]),
    ("noexp overlapping", b"aaaaaaa", "f", "aa", "a", ["-noexp"]),
    ("encin UTF-8", "the é the".encode(), "f", "the", "THE", ["-encin:UTF-8"]),
    ("encin and encout utf-8", "the é".encode(), "f", "the", "THE",
     ["-encin:utf-8", "-encout:UTF-8"]),
    ("force on valid text", b"the x", "f", "the", "T", ["-force"]),
    ("unisign", b"\xef\xbb\xbfthe x", "f", "the", "T", ["-unisign"]),
    ("unisign, encin utf-8", b"the x", "f", "the", "T", ["-encin:utf-8", "-unisign"]),
    # -fic
    ("nocase", b"The tHe THE the thE", "fic", "the", "x", []),
    ("nocase around letters' neighbours", b"@[`{ the TH@ th` ", "fic", "th`", "Q", []),
    ("nocase kelvin sign, needle with k", "\u212a k K \u212ak".encode(), "fic", "k", "X", []),
    ("nocase kelvin sign, needle without k", "\u212a the THE".encode(), "fic", "the", "X", []),
    ("nocase dotted capital I", "\u0130 i I \u0131".encode(), "fic", "i", "X", []),
    ("nocase dotted capital I in a longer needle", "L\u0130NE line".encode(), "fic", "line",
     "X", []),
    ("nocase needle outside ASCII", "ÄäÀ Straße".encode(), "fic", "ä", "X", []),
    ("nocase sharp s stays", "STRASSE Straße".encode(), "fic", "strasse", "X", []),
    ("nocase with mark and noexp", b"\xef\xbb\xbfTHE the", "fic", "the", "ab", ["-noexp"]),
    ("nocase replacement outside ASCII", b"THE the", "fic", "the", "\u00e9\U0001F600", []),
]

# name, input bytes, switches: what the strict decoder refuses, reported as it is today.
INVALID = [
    ("stray continuation", b"the \x80 the"),
    ("invalid byte", b"the \xff the"),
    ("overlong", b"the \xc0\xaf"),
    ("encoded surrogate", b"the \xed\xa0\x80 x"),
    ("beyond U+10FFFF", b"the \xf4\x90\x80\x80"),
    ("truncated at the end", b"the \xe4\xb8"),
    ("mark then invalid", b"\xef\xbb\xbfthe\xfe"),
]


class LiteralLane(ScratchTest):
    FORMS = ("filter", "in place", "stdout")

    def run_form(self, form, data, args):
        """(status, stdout, stderr, file afterwards) of one run in a fresh file."""
        name = "in.txt"
        if form == "filter":
            status, out, err = self.qln(*args, "-trc", stdin=data)
            return status, out, err, None
        self.write(name, data)
        extra = ["-frc", "-trc"] + (["-stdout"] if form == "stdout" else [])
        status, out, err = self.qln(name, *args, *extra)
        return status, out, err, self.read(name)

    def both(self, form, data, args):
        lane = self.run_form(form, data, args)
        reference = self.run_form(form, data, args + [REFERENCE])
        return lane, reference

    def test_lane_matches_the_wide_path_and_the_oracle(self):
        for name, data, switch, needle, replacement, extra in CASES:
            args = ["-%s:%s" % (switch, needle), "-t:" + replacement] + extra
            expected, count = oracle(data, needle, replacement, switch == "fic")
            total = b"\n## total replaced %d matchs\n" % count if count else b""
            for form in self.FORMS:
                with self.subTest(case=name, form=form):
                    lane, reference = self.both(form, data, args)
                    # The reference names another encoding out, which drops the mark.
                    if "-unisign" not in extra and not data.startswith(b"\xef\xbb\xbf"):
                        self.assertEqual(lane, reference)
                    status, out, err, after = lane
                    self.assertEqual(err, b"")
                    self.assertEqual(status, 0 if count else 1)
                    if form == "filter":
                        self.assertEqual(out, expected + total)
                    elif form == "stdout":
                        self.assertEqual(out, expected + total)
                        self.assertEqual(after, data)
                    elif count:
                        report = b"\n## %d replacements in file: %s\n" % (
                            count, self.path("in.txt").encode())
                        self.assertEqual(out, report + total)
                        mark = b"\xef\xbb\xbf"
                        if "-unisign" not in extra or expected.startswith(mark):
                            mark = b""
                        self.assertEqual(after, mark + expected)
                    else:
                        self.assertEqual(out, b"")
                        self.assertEqual(after, data)  # untouched, mark and all

    def test_invalid_input_is_reported_as_before(self):
        for name, data in INVALID:
            for extra in ([], ["-encin:UTF-8"], ["-force"], ["-fic:the"]):
                args = ["-f:the", "-t:THE"] + extra
                for form in self.FORMS:
                    with self.subTest(case=name, extra=extra, form=form):
                        lane, reference = self.both(form, data, args)
                        status, out, err, after = lane
                        if "-force" in extra:
                            # The same encoding out keeps every byte outside the matches,
                            # the undecodable ones too; another converter re-encodes them.
                            self.assertEqual(err, b"")
                            kept = data.replace(b"the", b"THE")
                            self.assertEqual(status, 0)
                            if form == "in place":
                                self.assertEqual(after, kept)
                            else:
                                self.assertEqual(out[:len(kept)], kept)
                            continue
                        self.assertEqual(lane, reference)
                        self.assertEqual(status, 255)
                        self.assertIn(b"[ERROR] failed decoding", err)
                        if after is not None:
                            self.assertEqual(after, data)

    def test_empty_input(self):
        for form in self.FORMS:
            with self.subTest(form=form):
                lane, reference = self.both(form, b"", ["-f:the", "-t:THE"])
                self.assertEqual(lane, reference)
                self.assertEqual(lane[:3], (1, b"", b""))

    def test_several_files_in_one_run(self):
        files = {"a.txt": b"the a", "b.txt": b"\xff the", "c.txt": b"none", "d.txt": b"thethe"}
        results = []
        for extra in ([], [REFERENCE]):
            for name, data in files.items():
                self.write(name, data)
            status, out, err = self.qln("*.txt", "-f:the", "-t:X", "-frc", "-trc", *extra)
            results.append((status, out, err, [self.read(n) for n in sorted(files)]))
        self.assertEqual(results[0], results[1])
        status, out, err, after = results[0]
        self.assertEqual(status, 255)
        self.assertEqual(out, b"\n## 1 replacements in file: %s\n"
                              b"\n## 2 replacements in file: %s\n"
                              b"\n## total replaced 3 matchs\n"
                         % (self.path("a.txt").encode(), self.path("d.txt").encode()))
        self.assertEqual(after, [b"X a", b"\xff the", b"none", b"XX"])

    def test_files_read_in_pieces(self):
        # A same-length replacement reads a file in 1 MiB pieces: occurrences, characters and
        # the bytes that make the lane decline, each placed across the first piece's end, must
        # give what the whole text gives.
        piece = 1 << 20
        cases = []
        for shift in range(-6, 4):
            at = piece + shift
            fill = b"x" * (at - 3)
            cases += [
                ("occurrence at %d" % shift, fill + b"abthethe x", "-f:the", "-t:THE"),
                ("overlapping candidates at %d" % shift, fill + b"aaaaaaa", "-f:aa", "-t:bb"),
                ("long needle at %d" % shift, fill + b"0123456789" * 3, "-f:3456789012",
                 "-t:##########"),
                ("character at %d" % shift, fill + "ab€😀the".encode(), "-f:the",
                 "-t:THE"),
                ("invalid byte at %d" % shift, fill + b"ab\xe2\x82the", "-f:the", "-t:THE"),
                ("folding character at %d" % shift, fill + "abKthe".encode(), "-fic:k",
                 "-t:Q"),
                ("nul byte at %d" % shift, fill + b"ab\0the", "-f:the", "-t:THE"),
            ]
        cases.append(("mark and three pieces", b"\xef\xbb\xbf" + b"the " * (piece // 2 + 7),
                      "-f:the", "-t:THE"))
        for name, data, find, to in cases:
            with self.subTest(case=name):
                lane, reference = self.both("in place", data, [find, to])
                # (Compared whole, not byte by byte: a report of megabytes would take minutes.)
                if data.startswith(b"\xef\xbb\xbf"):
                    # The reference's other encoding drops the mark.
                    self.assertEqual(lane[:3], reference[:3])
                    self.assertTrue(lane[3] == data.replace(b"the", b"THE"))
                else:
                    self.assertTrue(lane == reference, lane[:3])
                self.assertEqual(lane[0], 255 if b"\xe2\x82the" in data else 0)
        # A file found by a wildcard is skipped when a later piece holds a NUL byte.
        data = b"the " * (piece // 2) + b"\0the"
        self.write("in.txt", data)
        self.assertEqual(self.qln("*.txt", "-f:the", "-t:THE"), (1, b"", b""))
        self.assertEqual(self.read("in.txt"), data)

    def test_redirected_file_is_read_from_its_position(self):
        # Standard input sized up front from the file must still be read to its end only.
        data = b"skip me|" + b"the end " * 20000
        path = self.write("in.txt", data)
        with open(path, "rb") as f:
            f.seek(8)
            status, out, err = run(["-f:the", "-t:THE"], stdin=f, env={"LC_ALL": "C.UTF-8"})
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"THE end " * 20000)


if __name__ == "__main__":
    unittest.main()
