"""A find-and-replace run with the same encoding in and out changes no byte outside the matches:
real ISO-2022-JP, HZ and CP932 files whose forms a decode and encode would rewrite, the UTF-16
names over every unit, the mark, and the -any conversions to HZ. Python's codecs serve as the
oracle for what the files say."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, run  # noqa: E402

JIS_1978 = "日本語の文書".encode("iso2022_jp").replace(b"\x1b$B", b"\x1b$@")


class KeptBytes(ScratchTest):
    def rewrite(self, data, *args):
        """(status, stdout, stderr, file afterwards) of one in-place run, and the filter's
        output for the same input."""
        self.write("in.txt", data)
        status, out, err = self.qln("in.txt", *args)
        after = self.read("in.txt")
        f_status, f_out, f_err = run(list(args), stdin=data)
        self.assertEqual((f_status, f_err), (status, err))
        return status, out, err, after, f_out

    def test_forms_that_a_plain_reencoding_rewrites_are_kept(self):
        cp932 = "①≒ ∵纊 abc".encode("cp932")  # NEC row 13 and IBM extensions
        nec_ibm = b"\x87\x90\x81\xe0 \xed\x40\xfa\x5c abc"  # duplicates of the same characters
        self.assertEqual(nec_ibm.decode("cp932"), "≒≒ 纊纊 abc")
        cases = [  # (encoding, input, switches, expected file)
            ("ISO-2022-JP", JIS_1978 + b" abc\n", ["-f:abc", "-t:x"], JIS_1978 + b" x\n"),
            ("ISO-2022-JP", "前に本語\n".encode("iso2022_jp"), ["-f:本", "-t:x"],
             b"\x1b$BA0$K\x1b(Bx\x1b$B8l\x1b(B\n"),
            ("HZ", "中文 abc 文字\n".encode("hz"), ["-f:abc", "-t:x"],
             "中文 x 文字\n".encode("hz")),
            ("HZ", "中文字\n".encode("hz"), ["-f:文", "-t:x"], b"~{VP~}x~{WV~}\n"),
            ("CP932", cp932 + b" " + nec_ibm, ["-f:abc", "-t:x"],
             cp932.replace(b"abc", b"x") + b" " + nec_ibm.replace(b"abc", b"x")),
            ("CP932", nec_ibm, ["-r:(a)(b)", "-t:\\2\\1"], nec_ibm.replace(b"ab", b"ba")),
            ("CP932", nec_ibm, ["-f:abc", "-t:x", "-noexp"], nec_ibm.replace(b"abc", b"x")),
            ("CP932", nec_ibm, ["-fic:ABC", "-t:x"], nec_ibm.replace(b"abc", b"x")),
            ("MacArabic", b"\xa8\xa9 ( ) abc", ["-f:abc", "-t:x"], b"\xa8\xa9 ( ) x"),
            ("BIG5-HKSCS", b"\x88\x62\x88\x66 abc", ["-f:abc", "-t:x"], b"\x88\x62\x88\x66 x"),
        ]
        for encoding, data, args, expected in cases:
            with self.subTest(encoding=encoding, args=args):
                status, out, err, after, f_out = self.rewrite(data, "-encin:" + encoding, *args)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(after, expected)
                self.assertEqual(f_out, expected)
                # What the file says is what the replacement asked for.
                if encoding in ("ISO-2022-JP", "HZ", "CP932"):
                    codec = {"ISO-2022-JP": "iso2022_jp", "HZ": "hz", "CP932": "cp932"}[encoding]
                    self.assertEqual(after.decode(codec).count("x"),
                                     expected.decode(codec).count("x"))

    def test_a_plain_reencoding_would_have_rewritten_them(self):
        # The same runs with a second name for the encoding out are conversions: re-encoded.
        status, out, err, after, f_out = self.rewrite(
            JIS_1978 + b" abc\n", "-encin:ISO-2022-JP", "-encout:CP50220", "-f:abc", "-t:x",
            "-force")
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b$@", after)
        self.assertEqual(after.decode("iso2022_jp"), "日本語の文書 x\n")

    def test_utf16_names_keep_every_unit(self):
        units = [u for u in range(0x10000) if u != 0xFEFF]
        text = b"".join(u.to_bytes(2, "little") for u in units)
        match = "QLNMATCH".encode("utf-16-le")
        for name, order in (("UTF-16", "little"), ("UTF-16LE", "little"), ("UCS-2", "little"),
                            ("UCS-2LE", "little"), ("UTF-16BE", "big"), ("UCS-2BE", "big")):
            with self.subTest(name=name):
                def wide(b):
                    if order == "little":
                        return b
                    return b"".join(b[i + 1:i + 2] + b[i:i + 1] for i in range(0, len(b), 2))
                mark = wide(b"\xff\xfe")
                half = len(text) // 4 * 2
                data = mark + wide(text[:half]) + wide(match) + wide(text[half:])
                status, out, err, after, f_out = self.rewrite(
                    data, "-encin:" + name, "-f:QLNMATCH", "-t:done")
                self.assertEqual((status, err), (0, b""))
                expected = mark + wide(text[:half]) + wide("done".encode("utf-16-le")) + \
                    wide(text[half:])
                # Units that spell the needle elsewhere are matches too.
                self.assertEqual(after.count(wide("done".encode("utf-16-le"))), 1)
                self.assertEqual(after, expected)
                self.assertEqual(f_out, expected)

    def test_an_odd_last_byte_of_a_utf16_file_is_kept(self):
        # The units end before it, but it is still the file's byte and no match touched it.
        for encoding, codec in (("UTF-16LE", "utf-16-le"), ("UTF-16BE", "utf-16-be"),
                                ("UTF-16", "utf-16-le")):
            for extra in ([], ["-noexp"], ["-r:f.o"]):
                with self.subTest(encoding=encoding, extra=extra):
                    data = "foo bar\n".encode(codec) + b"x"
                    find = [] if extra[:1] == ["-r:f.o"] else ["-f:foo"]
                    status, out, err, after, f_out = self.rewrite(
                        data, "-encin:" + encoding, *find, "-t:X", *extra)
                    self.assertEqual((status, err), (0, b""))
                    expected = "X bar\n".encode(codec) + b"x"
                    self.assertEqual(after, expected)
                    self.assertEqual(f_out, expected)

    def test_invalid_bytes_under_force_are_kept(self):
        for encoding in ("UTF-8", "GBK", "SHIFT_JIS", "MacArabic", "BIG5"):
            with self.subTest(encoding=encoding):
                data = b"a\xff\x80a abc \xff"
                status, out, err, after, f_out = self.rewrite(
                    data, "-encin:" + encoding, "-f:a", "-t:b", "-force")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(after, data.replace(b"a", b"b"))

    def test_hz_splices_inside_gb_mode_keep_the_other_bytes(self):
        # A replacement next to GB text joins its run instead of leaving and re-entering GB
        # mode at once, so the "~}~~" after the run is still the file's own.
        for text, find, replace in (("文中~b", "文", "中"), ("文中~", "中", "文"),
                                    ("中文~", "中", "x"), ("a文 ~", "a", "文"),
                                    ("文中字~", "中", "汉")):
            with self.subTest(text=text, find=find):
                data = text.encode("hz")
                status, out, err, after, f_out = self.rewrite(
                    data, "-encin:HZ", "-encarg:UTF-8", "-f:" + find, "-t:" + replace)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(after.decode("hz"), text.replace(find, replace))
                self.assertEqual(after, text.replace(find, replace).encode("hz"))
                self.assertEqual(f_out, after)

    def test_conversions_to_hz_start_and_end_in_ascii_mode(self):
        # A tilde after GB text is written in ASCII mode: "~~" means nothing inside GB mode.
        for text in ("中文", "abc 中文", "中文 abc", "a\n中\nb", "x", "中文~b", "中~~文",
                     "中~\n", "中~", "~中~"):
            with self.subTest(text=text):
                status, out, err = run(["-any", "-encin:UTF-8", "-encout:HZ", "-force"],
                                       stdin=text.encode("utf-8"))
                self.assertEqual((status, err), (1, b""))
                self.assertFalse(out.startswith(b"~}"), out)
                self.assertEqual(out, text.encode("hz"))
                self.write("a.txt", text)
                self.assertEqual(
                    self.qln("a.txt", "-any", "-encin:UTF-8", "-encout:HZ", "-force")[0], 1)
                self.assertEqual(self.read("a.txt"), text.encode("hz"))


if __name__ == "__main__":
    unittest.main()
