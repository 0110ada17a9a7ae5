#!/usr/bin/env python3
"""Writes the seed corpus and the dictionary of every fuzz target.

make_seeds.py OUTDIR writes OUTDIR/<target>/seed-NNN and OUTDIR/<target>.dict. The seeds use
the input layout each fuzz/<target>.cpp reads (fuzz/fuzz_input.h): wide units are coded as one
byte below 0xF0, else 0xF0 followed by the unit's two bytes; a text of bounded length is its
length byte followed by its units.
"""
import os
import random
import sys


def units(text):
    """The unit coding of a str (or a list of 16-bit units)."""
    out = bytearray()
    seq = text.encode("utf-16-le", "surrogatepass")
    for i in range(0, len(seq), 2):
        u = seq[i] | seq[i + 1] << 8
        out += bytes([u]) if u < 0xF0 else bytes([0xF0, u >> 8, u & 0xFF])
    return bytes(out)


def sized(text):
    """A length-prefixed wide text."""
    return bytes([len(text.encode("utf-16-le", "surrogatepass")) // 2]) + units(text)


def buffer_seeds():
    rnd = random.Random(1)
    seeds = []
    # Short programs for each flavour: fill, copy, change the copy, view, borrow, grow.
    scripts = [
        [0, 0, 5, 65, 66, 67, 68, 69, 1, 0, 1, 6, 1, 1, 88],
        [0, 1, 12, 104, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 33, 3, 0, 1, 0, 4],
        [13, 2, 6, 1, 2, 3, 4, 5, 6, 14, 2, 6, 2, 1, 90],
        [21, 0, 20, 1, 255, 99, 1, 0, 3, 8, 3, 2, 5],
        [0, 0, 8, 97, 98, 97, 98, 97, 98, 97, 98, 18, 0, 0, 1, 0, 1, 2, 97, 98, 0, 1, 120],
        [0, 3, 4, 32, 9, 120, 32, 23, 3, 0, 23, 3, 1],
        [0, 0, 30] + list(range(40, 70)) + [12, 0, 0, 0, 10, 1, 6, 0, 33],
    ]
    for flavour in range(3):
        for s in scripts:
            seeds.append(bytes([flavour] + s))
    for _ in range(12):
        seeds.append(bytes(rnd.randrange(256) for _ in range(rnd.randrange(8, 120))))
    return seeds, []


def preprocess_seeds():
    patterns = [r"a\d+b", r"\W\w", r"\<x\>", r"[\d_]", r"\\d", r"a\.b\(c", "x\\", r"\N",
                r"a\tb\"c\'d\v", "[[:nl:]][:dq:][:sq:][:tb:][:rt:][:bs:]", "[:NL:]",
                "***:(?n)^a", "***:(?n", r"\a\l\u\s\d\x\p\o\O\w\W\A\L\U\S\D\X\P\<\>\r\n\b"]
    seeds = []
    for flags in (0x00, 0x06, 0x01, 0x16, 0x24):
        for p in patterns:
            seeds.append(bytes([flags, 0]) + sized("***:(?") + sized(")") + units(p))
    # Another escape unit, and a count past the first occurrence.
    seeds.append(bytes([0x08]) + units("%") + bytes([1]) + sized("(") + sized(")") +
                 units("%d(a)(b)%%"))
    seeds.append(bytes([0, 0xF5]) + sized("<") + sized(">") + units("<a><b>"))
    return seeds, ["\\", "\\\\", "[:nl:]", "[:dq:]", "[:sq:]", "[:tb:]", "[:rt:]", "[:bs:]",
                   "***:(?", "***", ")"]


def literal_seeds():
    cases = [("aa", "x", "aaa"), ("a", "aa", "aa"), ("x", "", "axbxcx"), ("Straße", "-", "STRASSE STRAßE"),
             ("ABC", "<>", "xabcx AbC abc"), ("abc", "abcabc", "abc" * 12),
             ("needle", "N", "h" * 37 + "needle" + "h" * 29 + "needle"), ("ǅ", "!", "ǄǅǆDž"),
             ("\U0001F600", "s", "a\U0001F600b\U0001F600"), ("zz", "y", "no match here at all")]
    seeds = []
    for flags in (0, 1, 2, 3, 7, 11, 15):
        for states in (0, 4, 13, 22, 35):
            for n, r, t in cases[: 4 if states else len(cases)]:
                seeds.append(bytes([flags, states, 0]) + sized(n) + sized(r) + units(t))
    seeds.append(bytes([3, 0, 0xF1]) + sized("a") + sized("b") + units("aaaa"))
    return seeds, []


def textconv_seeds():
    samples = [
        "héllo wörld €".encode("utf-8"),
        "日本語のテキスト".encode("shift_jis"),
        "日本語".encode("iso2022_jp"),
        "中文文本".encode("gbk"),
        "a+b".encode("utf-7") + "日本".encode("utf-7"),
        "Привет".encode("koi8_r"),
        bytes(range(256)),
        b"\xe6\x97\xa5\xe6\x9c",  # cut off inside a character
        b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",  # overlong, surrogate, beyond U+10FFFF
        "한국어".encode("euc_kr"),
    ]
    wide = ["plain text", "héllo €", "日本語", "\U0001F600 smile", "\ud800 lone", "a\udc00b",
            "ÿĀ", "中文"]
    seeds = []
    for index in range(200):
        seeds.append(bytes([index, 0]) + samples[index % len(samples)])
        seeds.append(bytes([index, 1]) + units(wide[index % len(wide)]))
    return seeds, []


def command_line_seeds():
    lines = [
        [], ["-h"], ["-f:abc", "-t:xyz"], ["-F:abc", "-T:xyz"], ["/f=abc", "/t=xyz"],
        ["-f:a=b", "-t:x"], ["-f=", "-t:x"], ["-f:x", "-fic:y", "-t:z"], ["-r:x", "-f:y", "-t:z"],
        ["-f:x", "-t:a", "-t:b"], ["-t", "-f:x"], ["-any"], ["-f:x"], ["-exp", "-f:x", "-t:y", "-misspelt"],
        ["-encarg:utf-16le", "-f:x", "-t:y"], ["-encarg: gbk ", "-f:x", "-t:y"],
        ["-encin:UTF-16BE", "-any"], ["-encin:UTF-16", "-encout:UTF-8", "-any"],
        ["-listenc", "-h"], ["-listcmp"], ["/var/log/app.log", "-f:a", "-t:b"],
        ["-r:a[[:nl:]]b", "-tu:x\\1"], ["-ric:A", "-tl:B", "*.txt", "sub/*.c"],
        ["-rnnlic:A", "-t:B", "-s", "-stdio", "-stdout", "-frc", "-trc", "-force", "-unisign",
         "-noexp"], ["-?", "-f:x", "-t:y"], ["-", "/", "", "-f:x", "-t:y"],
        ["/encin:gbk", "/encout=shift_jis", "/any"], ["-encarg:iso-2022-jp", "-f:\x1b$B", "-t:y"],
        ["-encarg:gbk", "-f:\xd6", "-t:y"], ["-rnnl:***:(?n)^x", "-t:[:tb:]"],
        ["--version"], ["--HELP", "-f:x"], ["-encin:gbkk", "-f:x", "-t:y"],
        ["-encout:utf8", "-force", "-f:x", "-t:y"], ["-preview", "-f:x", "-t:y", "*.txt"],
        ["-binary", "-files:list", "-files0=-", "-f:x", "-t:y"], ["/files0:-", "/f:x", "/t:y"],
        ["-recover"], ["-recover", "-s", "sub"], ["-recover", "-preview", "-f:x", "-t:y"],
        ["-sync", "-bak", "-f:x", "-t:y", "a.txt"], ["-bak:.orig", "/BAK=~~", "-f:x", "-t:y"],
        ["-debug", "-f:x", "-t:y"], ["-debug:lane=whole-text,pieces=3,threads=2", "-r:x", "-t:y"],
        ["/DEBUG=pieces=0", "-f:x", "-t:y"], ["-debug:lane=fast,", "-any"],
        ["-debug:threads=64,pieces=1073741825", "-f:x", "-t:y"],
        ["-f:x", "-t:y", "--", "-x", "--"], ["-f", "x", "-t:y"], ["-T", "y", "-h"],
        ["--dry-run", "--bak=.o", "--files0=-", "--jobs=2", "-f:x", "-t:y"],
        ["-ignore", "-exclude:*.o", "-f:x", "-t:y"], ["-prevew", "-listenc"],
        ["-encin:latin1", "-encout:utf8", "-f:x", "-t:y"],
    ]
    seeds = []
    for settings in (0, 7, 31, 57, 103, 149, 230):
        for args in lines:
            seeds.append(bytes([settings]) + b"\0".join(a.encode("latin-1") for a in args))
    names = ["listenc", "listcmp", "encarg", "f", "fic", "r", "ric", "rnnl", "rnnlic", "any",
             "noexp", "t", "tu", "tl", "h", "?", "s", "stdio", "stdout", "frc", "trc", "encin",
             "encout", "force", "unisign", "exp", "preview", "-version", "-help", "binary",
             "files", "files0", "recover", "sync", "bak", "j", "ignore", "exclude", "debug",
             "word", "ff", "tf",
             "-preview", "-dry-run", "-bak", "-files0", "-jobs", "-"]
    words = ["-" + n for n in names] + ["/" + n for n in names] + [":", "=", "\0", "UTF-16BE",
                                                                   "UTF-8", "GBK", "ucs-2",
                                                                   "lane=", "pieces=", "threads=",
                                                                   "whole-text", ","]
    return seeds, words


def regex_seeds():
    # (flags, pattern, replacement, text); flags: 1 icase, 2 newline, 4 escapes, 8 notbol,
    # 16 noteol, 32 check_prev, 64 case map, 128 upper.
    cases = [
        (6, r"(\w+)=(\w+)", r"\2=\1", "a=b c=d"), (6, "x*", "-", "abc"), (4, "x*", "", "abc"),
        (6, "$", "!", "abc"), (4, "^a", "", "aaab"), (6, "^a", "X", "aaa\naa"),
        (6 | 64 | 128, "(abc)", r"x\1", "abc"), (6 | 64 | 128, "a", "a\\nb", "a"),
        (6, "***:^x", "y", "x\nx"), (4, "***:(?n)^x", "y", "x\nx"), (6, "***:(?sn).", "-", "a\nb"),
        (6, "***:(?:a).b", "-", "a\nb"), (6, "***:(?#n)^x", "-", "x\nx"),
        (6, "(a)|(b)", r"[\1|\2]", "ab"), (6, "a(", "x", "a("), (6, "[0-9]", "#", "a1b2c3"),
        (6, r"\<", "|", "a b_c"), (4, "a.b", "X", "a\nb"), (6, "a.b", "X", "a\nb"),
        (7, "ABC", "<\\0>", "abc ABC"), (6, "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", r"\9\5\0",
                                         "abcdefghijkl"),
        (6, r"\d+", "\\\\\\q\\", "a12b345"), (6, "(^|x)", "[\\1]", "\nx\n"), (6 | 8 | 16, "^|$", "#",
                                                                        "ab\ncd"),
        (6, "***=a.b", "lit", "a.b axb"), (6, "[[:alpha:]]+", "\\t\\\"", "Word soup"),
        # Fixed runs of one-unit atoms, the last one repeated: the engine's stand-in matcher.
        (6, "(ab)[0-9]+", "<\\1>", "xx ab123 ab9 a1 " * 6), (7, "k[aeiou]t+", "#", "KATT kit kot" * 5),
        (6, ".b", "_", "abcb\nb" * 8), (6, "[^x](y)z", "\\1", "xyz ayz yyz" * 4),
        (6, "\\.[[:digit:]]+", "", "v1.25 v2.0." * 6), (7, "straße", "!", "STRAßE strasse" * 3),
        # Doubled runs with a back-reference: the other stand-in matcher.
        (6, r"***:(?n)(\w+)\s+\1", r"\1", "the the cat is is\nis " * 4),
        (7, r"***:\m(\w+) \1\M", "<\\1>", "The the theory k \u212a " * 3),
    ]
    seeds = []
    for flags, p, r, t in cases:
        for extra in (0, 32):
            seeds.append(bytes([flags | extra, 0]) + sized(p) + sized(r) + units(t))
    words = ["***:", "***:(?", "***=", "[[:alpha:]]", "[[:digit:]]", "[^", "\\d", "\\w", "\\W",
             "\\<", "\\>", "\\1", "\\0", "(", ")", "*", "+", "?", "|", "^", "$", "[:nl:]", "\\n",
             ".*", "(?:", "\\m", "\\M", "\\y", "(?=", "(?!", "[a-z]", "[^a]", "]+", ".+"]
    return seeds, words


def shortcut_seeds():
    cases = [("abc", "xyz", "abc abc ABC"), ("é", "e", "café é"), ("the", "THE", "The theme"),
             ("k", "K", "kelvin \u212a k"), ("a", "", "\ufeffbanana"), ("x", "yy", "x" * 40),
             ("€", "EUR", "1 € 2 €"), ("ab", "b", "aab\xff"), ("s", "ß", "\ufeff\ufeffss")]
    seeds = []
    for flags in (0x00, 0x01, 0x02, 0x13, 0x04, 0x09, 0x0C, 0x80, 0xC1):
        for n, r, t in cases:
            raw = t.encode("utf-8", "surrogateescape") if "\xff" not in t else \
                t.replace("\xff", "").encode("utf-8") + b"\xff"
            seeds.append(bytes([flags]) + sized(n) + sized(r) + raw)
    return seeds, ["\xef\xbb\xbf", "\xe2\x84\xaa"]


TARGETS = {
    "buffer_fuzz": buffer_seeds,
    "preprocess_fuzz": preprocess_seeds,
    "literal_fuzz": literal_seeds,
    "textconv_fuzz": textconv_seeds,
    "command_line_fuzz": command_line_seeds,
    "regex_fuzz": regex_seeds,
    "shortcut_fuzz": shortcut_seeds,
}


def dict_entry(word):
    """One libFuzzer dictionary line: the word's bytes, escaped."""
    data = word.encode("latin-1") if all(ord(c) < 256 for c in word) else word.encode("utf-8")
    return '"' + "".join(chr(b) if 32 <= b < 127 and b not in (34, 92) else "\\x%02X" % b
                         for b in data) + '"\n'


def main():
    out = sys.argv[1]
    for target, make in TARGETS.items():
        seeds, words = make()
        d = os.path.join(out, target)
        os.makedirs(d, exist_ok=True)
        for name in os.listdir(d):
            os.remove(os.path.join(d, name))
        for i, data in enumerate(seeds):
            with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
                f.write(data)
        if words:
            with open(os.path.join(out, target + ".dict"), "w") as f:
                f.writelines(dict_entry(w) for w in words)


if __name__ == "__main__":
    main()
