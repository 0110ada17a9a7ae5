"""Trees of files in several encodings: -encin as an ordered list of names, each input read in
the first that decodes it and written back in it (iconv and sed as the oracle), and found files
that cannot hold a match left alone undecoded, with one hint after decoding errors."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, run  # noqa: E402

HINT = (b"[HINT] for input in another encoding, name it after the first (-encin:%s,NAME), or "
        b"decode with substitutes (-force)\n")


def iconv(data, src, dst):
    return subprocess.run(["iconv", "-f", src, "-t", dst], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def decodes(data, name):
    return subprocess.run(["iconv", "-f", name, "-t", "UTF-8"], input=data,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def sed(data, script):
    return subprocess.run(["sed", "-e", script], input=data, stdout=subprocess.PIPE, check=True,
                          env=dict(os.environ, LC_ALL="C.UTF-8")).stdout


class EncodingLists(ScratchTest):
    NAMES = ["UTF-8", "CP932", "GBK"]
    # path: (encoding, text); the walk visits g/, j/, u/ in this order.
    TREE = {
        "g/b.cpp": ("GBK", "// 这是简体中文的编码测试: name\nint name = 1; // 名字\n"),
        "j/a.c": ("CP932", "/* 日本語の表示 */ char *name = \"C:\\\\表\\\\name\";\n"),
        "u/readme.txt": ("UTF-8", "café, naïve name ü\n"),
    }

    def make_tree(self):
        for path, (name, text) in self.TREE.items():
            data = iconv(text.encode(), "UTF-8", name)
            # Each file is in its own encoding and in none listed before it.
            earlier = self.NAMES[:self.NAMES.index(name)]
            self.assertTrue(decodes(data, name) and not any(decodes(data, e) for e in earlier),
                            path)
            self.write(path, data)

    def test_a_tree_in_three_encodings_in_one_run(self):
        self.make_tree()
        status, out, err = self.qln("*", "-s", "-encin:" + ",".join(self.NAMES), "-f:name",
                                    "-t:名字", "-frc")
        self.assertEqual((status, err), (0, b""))
        wanted_out = b""
        for path, (name, text) in self.TREE.items():
            original = iconv(text.encode(), "UTF-8", name)
            wanted = iconv(sed(iconv(original, name, "UTF-8"), "s/name/名字/g"), "UTF-8", name)
            self.assertEqual(self.read(path), wanted, path)
            count = text.count("name")
            shown = b"" if name == "UTF-8" else name.encode() + b" "
            wanted_out += (b"\n## %d replacements in %sfile: " % (count, shown)
                           + self.path(path).encode() + b"\n")
        self.assertEqual(out, wanted_out)

    def test_preview_and_conversion_name_a_later_encoding(self):
        self.make_tree()
        status, out, err = self.qln("*", "-s", "-encin:UTF-8,CP932,GBK", "-f:name", "-t:x",
                                    "-preview")
        self.assertEqual((status, err), (0, b""))
        # Each header, with the note before it when the encoding is not the first.
        headers = re.findall(rb"(?:## (\S+) file: (.+)\n)?--- (.+)\n\+\+\+ \3\n", out)
        self.assertEqual(len(headers), len(self.TREE), out)
        # The note names the file as the reports do, the header from the current folder.
        for (note, noted, label), (path, (name, _)) in zip(headers, sorted(self.TREE.items())):
            self.assertEqual(label, b"./" + path.encode())
            self.assertEqual((note, noted), (name.encode(), self.path(path).encode())
                             if name != "UTF-8" else (b"", b""), path)
        # One run converts the whole tree to UTF-8.
        status, out, err = self.qln("*", "-s", "-any", "-encin:UTF-8,CP932,GBK", "-encout:UTF-8")
        self.assertEqual((status, out, err), (1, b"", b""))
        for path, (_, text) in self.TREE.items():
            self.assertEqual(self.read(path), text.encode(), path)

    def test_standard_input(self):
        data = "名前 name\n".encode("cp932")
        status, out, err = run(["-encin:UTF-8,CP932", "-f:name", "-t:名字"], stdin=data)
        self.assertEqual((status, out, err), (0, "名前 名字\n".encode("cp932"), b""))

    def test_a_wide_name_takes_files_with_nul_bytes(self):
        self.write("wide.txt", "name ü".encode("utf-16-le"))
        self.write("narrow.txt", "name ü")
        status, out, err = self.qln("*.txt", "-encin:UTF-8,UTF-16LE", "-f:name", "-t:x")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("wide.txt"), "x ü".encode("utf-16-le"))
        self.assertEqual(self.read("narrow.txt"), "x ü".encode())

    def test_no_name_decodes(self):
        bad = b"name \xff\xfe"
        self.write("bad.txt", bad)
        status, out, err = self.qln("*.txt", "-encin:UTF-8,ISO-2022-JP", "-f:name", "-t:x")
        self.assertEqual(status, 255)
        self.assertEqual(self.read("bad.txt"), bad)
        self.assertEqual(err, b"[ERROR] failed decoding file: " + self.path("bad.txt").encode()
                         + b"\n@ CTextLibIConv::MBtoWCStrict - invalid multibyte sequence in the "
                         b"input\n  encoding name = UTF-8\n  byte offset   = 5\n"
                         + HINT % b"UTF-8,ISO-2022-JP")
        # Under -force the first name substitutes, in its own encoding.
        status, out, err = self.qln("*.txt", "-encin:UTF-8,ISO-2022-JP", "-f:name", "-t:x",
                                    "-force")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("bad.txt"), b"x \xff\xfe")

    def test_every_name_is_checked_before_any_input(self):
        self.write("a.txt", "name")
        before = os.stat(self.path("a.txt")).st_mtime_ns
        refused = (b"\n## Incompatible text encoding convertion detected: encoding from \"GBK\" to "
                   b"\"ISO-8859-1\" will lost infomation and should not be used. use: \"qln "
                   b"-listcmp\" for a list of the compatible convertion combinations. or use "
                   b"\"-force\" to enforce the convertion.\n")
        cases = [
            # (switches, stdout, stderr)
            (["-encin:UTF-8, NOPE"], b"",
             b"[FATAL ERROR] unknown text encoding: NOPE (qln -listenc lists the names)\n"),
            (["-encin:UTF-8,"], b"",
             b"[FATAL ERROR] unknown text encoding:  (qln -listenc lists the names)\n"),
            (["-encin:UTF-8,CP932", "-encout:UTF-8,GBK"], b"",
             b"[FATAL ERROR] -encout takes one encoding name: UTF-8,GBK\n"),
            (["-encin:ASCII,GBK", "-encout:ISO-8859-1"], refused, b""),
        ]
        for switches, wanted_out, wanted_err in cases:
            status, out, err = self.qln("a.txt", "-f:name", "-t:x", *switches)
            self.assertEqual((status, out, err), (255, wanted_out, wanted_err), switches)
        self.assertEqual(self.read("a.txt"), b"name")
        self.assertEqual(os.stat(self.path("a.txt")).st_mtime_ns, before)


class UndecodableFiles(ScratchTest):
    # None of these is UTF-8, none holds a NUL byte, and none holds "needle" in any case.
    OTHERS = {
        "latin1.txt": "café crème\n".encode("latin-1"),
        "sjis.c": "/* 日本語 */\n".encode("cp932"),
        "blob.br": bytes(range(1, 256)) * 3,
    }

    def make_tree(self):
        for name, data in self.OTHERS.items():
            self.write("sub/" + name, data)
        self.write("sub/text.txt", "a needle, ü\n")

    def test_files_that_cannot_hold_the_text_are_left_alone(self):
        for switches in (["-f:needle"], ["-fic:NEEDLE"], ["-r:ne+dl[aeiou]"], ["-ric:NEED.E"],
                         ["-f:needle", "-encin:ISO-8859-5,UTF-8"], ["-f:needle", "-j:1"]):
            self.make_tree()
            status, out, err = self.qln("*", "-s", "-t:pin", *switches)
            self.assertEqual((status, out, err), (0, b"", b""), switches)
            self.assertEqual(self.read("sub/text.txt"), "a pin, ü\n".encode(), switches)
            for name, data in self.OTHERS.items():
                self.assertEqual(self.read("sub/" + name), data, (switches, name))
        self.make_tree()
        status, out, err = self.qln("*", "-s", "-f:needle", "-t:pin", "-preview")
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"-a needle, \xc3\xbc\n+a pin, \xc3\xbc\n", out)

    def test_what_still_fails(self):
        latin1 = self.path("sub/latin1.txt").encode()
        cases = [
            # (switches, content of latin1.txt, pattern)
            (["-f:needle"], "a needle in the café".encode("latin-1"), "*"),
            (["-fic:needle"], "a NEEDLE in the café".encode("latin-1"), "*"),
            # Named, not found by a walk.
            (["-f:needle"], "café".encode("latin-1"), "sub/latin1.txt"),
            # Every file is converted, or written out.
            (["-any", "-encout:UTF-16LE"], "café".encode("latin-1"), "*"),
            (["-f:needle", "-stdout"], "café".encode("latin-1"), "*"),
            # No literal that every match holds.
            (["-r:[a-z]{3}"], "café".encode("latin-1"), "*"),
            # An encoding with two byte forms for one character: the byte test is not exact.
            (["-f:needle", "-encin:BIG5"], b"\xa4\x40\xff", "*"),
            (["-f:needle", "-encin:CP936"], b"\xff", "*"),
        ]
        for switches, content, pattern in cases:
            self.make_tree()
            self.write("sub/latin1.txt", content)
            args = [pattern, "-t:pin"] + switches + (["-s"] if pattern == "*" else [])
            status, out, err = self.qln(*args)
            self.assertEqual(status, 255, switches)
            self.assertIn(b"[ERROR] failed decoding file: " + latin1 + b"\n", err, switches)
            self.assertTrue(err.endswith(b"(-force)\n"), (switches, err))
            self.assertEqual(err.count(b"[HINT]"), 1, switches)
            self.assertEqual(self.read("sub/latin1.txt"), content, switches)


if __name__ == "__main__":
    unittest.main()
