"""End to end through the real binary: the two encoding listings, a conversion table over the
registry's names against Python's codecs, the UTF-16 and signature paths, and the refusal of
input that does not decode and of text that the output encoding cannot hold."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlntest import ScratchTest, run  # noqa: E402

REGISTRY = [  # name, code page, description, in the listing's order
    ('ANSI-Arabic', 1256, 'Arabic - ANSI'),
    ('ANSI-Baltic', 1257, 'Baltic - ANSI'),
    ('ANSI-CentralEuropean', 1250, 'Central European - ANSI'),
    ('ANSI-Cyrillic', 1251, 'Cyrillic - ANSI'),
    ('ANSI-Greek', 1253, 'Greek - ANSI'),
    ('ANSI-Hebrew', 1255, 'Hebrew - ANSI'),
    ('ANSI-LatinI', 1252, 'Latin I - ANSI'),
    ('ANSI-Thai', 874, 'Thai - ANSI'),
    ('ANSI-Turkish', 1254, 'Turkish - ANSI'),
    ('ANSI_x3.4-1968', 20127, 'English - ASCII (x3.4-1968)'),
    ('ARMSCII-8', 1254, 'Armenian - ARMSCII'),
    ('ASCII', 437, 'English - ASCII (DOS OEM)'),
    ('BIG5', 950, 'Traditional Chinese - BIG5'),
    ('BIG5-HKSCS', 950, 'Traditional Chinese - BIG5-HKSCS'),
    ('BIG5-HKSCS:1999', 950, 'Traditional Chinese - BIG5-HKSCS:1999'),
    ('BIG5-HKSCS:2001', 950, 'Traditional Chinese - BIG5-HKSCS:2001'),
    ('BIG5-HKSCS:2004', 950, 'Traditional Chinese - BIG5-HKSCS:2004'),
    ('EUC-CN', 51936, 'Simplified Chinese - EUC'),
    ('EUC-JP', 51932, 'Japanese - EUC'),
    ('EUC-KR', 51949, 'Korean - EUC'),
    ('EUC-TW', 51950, 'Traditional Chinese - EUC'),
    ('GB18030', 54936, 'Simplified Chinese - GB18030'),
    ('GB2312', 20936, 'Simplified Chinese - GB2312'),
    ('GBK', 936, 'Simplified Chinese - GBK'),
    ('HZ', 52936, 'Simplified Chinese - HZ-GB2312'),
    ('ISO-2022-CN', 50227, 'Simplified Chinese - ISO-2022-CN'),
    ('ISO-2022-CN-EXT', 50227, 'Simplified Chinese - ISO-2022-CN-EXT'),
    ('ISO-2022-JP', 50220, 'Japanese - ISO-2022-JP'),
    ('ISO-2022-JP-1', 50221, 'Japanese - ISO-2022-JP-1'),
    ('ISO-2022-JP-2', 50222, 'Japanese - ISO-2022-JP-2'),
    ('ISO-2022-KR', 50225, 'Korean - ISO-2022-KR'),
    ('ISO-646', 20127, 'English - ASCII (ISO-646)'),
    ('ISO-8859-1', 28591, 'Latin 1 (West European) - ISO-8859-1'),
    ('ISO-8859-10', 28594, 'Latin 6 (Nordic) - ISO-8859-10'),
    ('ISO-8859-11', 874, 'Thai - ISO-8859-11'),
    ('ISO-8859-13', 28603, 'Latin 7 (Baltic Rim) - ISO-8859-13'),
    ('ISO-8859-14', 28591, 'Latin 8 (Celtic) - ISO-8859-14'),
    ('ISO-8859-15', 28605, 'Latin 9 (West European) - ISO-8859-15'),
    ('ISO-8859-2', 28592, 'Latin 2 (Central and East European) - ISO-8859-2'),
    ('ISO-8859-3', 28593, 'Latin 3 (South European) - ISO-8859-3'),
    ('ISO-8859-4', 28594, 'Latin 4 (North European / Baltic) - ISO-8859-4'),
    ('ISO-8859-5', 28595, 'Cyrillic - ISO-8859-5'),
    ('ISO-8859-6', 28596, 'Arabic - ISO-8859-6'),
    ('ISO-8859-7', 28597, 'Greek - ISO-8859-7'),
    ('ISO-8859-8', 28598, 'Hebrew - ISO-8859-8'),
    ('ISO-8859-9', 28599, 'Latin 5 (Turkish) - ISO-8859-9'),
    ('JOHAB', 1361, 'Korean - Johab'),
    ('KOI8', 20866, 'Russian - KOI8-R'),
    ('KOI8-R', 20866, 'Russian - KOI8-R'),
    ('KOI8-U', 21866, 'Ukrainian - KOI8-U'),
    ('KSC', 949, 'Korean - Unified Hangeul Code'),
    ('MacArabic', 10004, 'Arabic - MAC'),
    ('MacCentralEurope', 10029, 'Central Europe - MAC'),
    ('MacCroatian', 10082, 'Croatian - MAC'),
    ('MacCyrillic', 10007, 'Cyrillic - MAC'),
    ('MacGreek', 10006, 'Greek - MAC'),
    ('MacHebrew', 10005, 'Hebrew - MAC'),
    ('MacIceland', 10079, 'Iceland - MAC'),
    ('Macintosh', 10029, 'Macintosh - MAC'),
    ('MacRoman', 10000, 'Roman - MAC'),
    ('MacRomania', 10010, 'Romania - MAC'),
    ('MacThai', 10021, 'Thai - MAC'),
    ('MacTurkish', 10081, 'Turkish - MAC'),
    ('MacUkraine', 10017, 'Ukraine - MAC'),
    ('OEM-Arabic', 864, 'Arabic - OEM'),
    ('OEM-Baltic', 775, 'Baltic - OEM'),
    ('OEM-CanadianFrench', 863, 'Canadian French - OEM'),
    ('OEM-Cyrillic', 855, 'Cyrillic (primarily Russian) - OEM'),
    ('OEM-Greek', 737, 'Greek (formerly 437G) - OEM'),
    ('OEM-Hebrew', 862, 'Hebrew - OEM'),
    ('OEM-Icelandic', 861, 'Icelandic - OEM'),
    ('OEM-LatinI', 850, 'Latin 1 (West European) - OEM'),
    ('OEM-LatinII', 852, 'Latin 2 (Central and East European) - OEM'),
    ('OEM-ModernGreek', 869, 'Modern Greek - OEM'),
    ('OEM-MultilingualLatinI', 850, 'Multilingual Latin 1 - OEM'),
    ('OEM-MultlingualLatinI+EuroSymbol', 858, 'Multlingual Latin I + Euro symbol - OEM'),
    ('OEM-Nordic', 865, 'Nordic - OEM'),
    ('OEM-Portuguese', 860, 'Portuguese - OEM'),
    ('OEM-Russian', 866, 'Russian - OEM'),
    ('OEM-Turkish', 857, 'Turkish - OEM'),
    ('SHIFT_JIS', 932, 'Japanese - SHIFT-JIS'),
    ('TCVN', 1258, 'Vietnamese - TCVN'),
    ('TIS-620', 874, 'Thai - TIS-620'),
    ('UCS-2', 1200, 'Unicode - UCS-2'),
    ('UCS-2BE', 1201, 'Unicode - UCS-2 Big-Endian'),
    ('UCS-2LE', 1200, 'Unicode - UCS-2 Little-Endian (BMP of ISO 10646)'),
    ('UHC', 949, 'Korean - Unified Hangeul Code'),
    ('UTF-16', 1200, 'Unicode - UTF-16'),
    ('UTF-16BE', 1201, 'Unicode - UTF-16 Big-Endian'),
    ('UTF-16LE', 1200, 'Unicode - UTF-16 Little-Endian'),
    ('UTF-7', 65000, 'Unicode - UTF-7'),
    ('UTF-8', 65001, 'Unicode - UTF-8'),
    ('VISCII', 1258, 'Vietnamese - VISCII'),
]

GROUPS = [  # title, mutual, sources (empty: any), targets (empty: any)
    ('Unicode Charset', False,
     [],
     ['GB18030', 'UCS-2', 'UCS-2BE', 'UCS-2LE', 'UTF-16', 'UTF-16BE', 'UTF-16LE', 'UTF-7',
     'UTF-8']),
    ('Standard English', False,
     ['ANSI_x3.4-1968', 'ASCII', 'ISO-646'],
     []),
    ('West European', True,
     ['ANSI-LatinI', 'ISO-8859-1', 'ISO-8859-14', 'ISO-8859-15', 'ISO-8859-9', 'MacIceland',
     'MacRoman', 'OEM-CanadianFrench', 'OEM-Icelandic', 'OEM-LatinI', 'OEM-MultilingualLatinI',
     'OEM-MultlingualLatinI+EuroSymbol', 'OEM-Portuguese'],
     []),
    ('Central and East European', True,
     ['ANSI-CentralEuropean', 'ISO-8859-2', 'MacCentralEurope', 'MacCroatian', 'MacRomania',
     'OEM-LatinII'],
     []),
    ('South European', True,
     ['ANSI-Turkish', 'ARMSCII-8', 'ISO-8859-3', 'ISO-8859-9', 'MacTurkish', 'OEM-Turkish'],
     []),
    ('North European', True,
     ['ANSI-Baltic', 'ISO-8859-10', 'ISO-8859-13', 'ISO-8859-4', 'OEM-Baltic', 'OEM-Nordic'],
     []),
    ('Cyrillic', True,
     ['ISO-8859-5', 'KOI8', 'KOI8-R', 'KOI8-U', 'MacCyrillic', 'MacUkraine', 'OEM-Cyrillic',
     'OEM-Russian'],
     []),
    ('Greek', True,
     ['ANSI-Greek', 'ISO-8859-7', 'MacGreek', 'OEM-Greek', 'OEM-ModernGreek'],
     []),
    ('Arabic', True,
     ['ANSI-Arabic', 'ISO-8859-6', 'MacArabic', 'OEM-Arabic'],
     []),
    ('Hebrew', True,
     ['ANSI-Hebrew', 'ISO-8859-8', 'MacHebrew', 'OEM-Hebrew'],
     []),
    ('Simplified Chinese', True,
     ['EUC-CN', 'GB18030', 'GB2312', 'GBK', 'HZ', 'ISO-2022-CN', 'ISO-2022-CN-EXT'],
     []),
    ('Traditional Chinese', True,
     ['BIG5', 'BIG5-HKSCS', 'BIG5-HKSCS:1999', 'BIG5-HKSCS:2001', 'BIG5-HKSCS:2004', 'EUC-TW'],
     []),
    ('Korean', True,
     ['EUC-KR', 'ISO-2022-KR', 'JOHAB', 'KSC', 'UHC'],
     []),
    ('Japanese', True,
     ['EUC-JP', 'ISO-2022-JP', 'ISO-2022-JP-1', 'ISO-2022-JP-2', 'SHIFT_JIS'],
     []),
    ('Thai', True,
     ['ANSI-Thai', 'MacThai', 'TIS-620'],
     []),
    ('Vietnamese', True,
     ['TCVN', 'VISCII'],
     []),
    ('GB Special', False,
     ['ANSI-Greek', 'EUC-CN', 'EUC-JP', 'GB2312', 'ISO-2022-JP', 'ISO-2022-JP-1',
     'ISO-2022-JP-2', 'ISO-8859-1', 'ISO-8859-5', 'ISO-8859-7', 'KOI8', 'KOI8-R', 'KOI8-U',
     'MacCyrillic', 'MacGreek', 'MacUkraine', 'OEM-Cyrillic', 'OEM-Greek', 'OEM-ModernGreek',
     'OEM-Russian', 'SHIFT_JIS'],
     ['GB18030', 'GB2312', 'GBK']),
    ('CJK Charset', False,
     ['BIG5', 'BIG5-HKSCS', 'BIG5-HKSCS:1999', 'BIG5-HKSCS:2001', 'BIG5-HKSCS:2004', 'EUC-CN',
     'EUC-KR', 'EUC-TW', 'GB18030', 'GB2312', 'GBK', 'HZ', 'ISO-2022-CN', 'ISO-2022-CN-EXT',
     'ISO-2022-KR', 'JOHAB', 'KSC', 'UHC'],
     ['GB18030', 'GBK']),
]

RULE = "=" * 79 + "\n"


def ordered(names):
    """A set ordered as the listing orders it: ASCII case ignored, each name once."""
    seen = {}
    for n in names:
        seen.setdefault(n.lower(), n)
    return [seen[k] for k in sorted(seen)]


def expected_encoding_list():
    out = "\nName                Codepage   Description\n" + RULE
    for name, codepage, description in REGISTRY:
        out += name + ("\n" + " " * 20 if len(name) >= 20 else " " * (20 - len(name)))
        out += ("CP%d" % (codepage & 0xFFFFFFFF)).ljust(11) + description + "\n"
    return out.encode()


def expected_compatibility_list():
    out = ""
    for title, mutual, sources, targets in GROUPS:
        sources, targets = ordered(sources), ordered(targets)
        out += "\n-- %s --\nFrom%sTo\n%s" % (title, " " * 36, RULE)
        if mutual:
            out += "".join(n.ljust(40) + n + "\n" for n in sources)
        elif not sources and targets:
            out += "<ANY>".ljust(40) + targets[0] + "\n"
            out += "".join(" " * 40 + n + "\n" for n in targets[1:])
        elif sources and not targets:
            out += sources[0].ljust(40) + "<ANY>\n"
            out += "".join(n + "\n" for n in sources[1:])
        else:
            for i in range(max(len(sources), len(targets))):
                out += sources[i].ljust(40) if i < len(sources) else " " * 40
                out += (targets[i] if i < len(targets) else "") + "\n"
    return out.encode()


class Listings(unittest.TestCase):
    def test_encoding_list(self):
        status, out, err = run(["-listenc"])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, expected_encoding_list())

    def test_compatibility_list(self):
        status, out, err = run(["-listcmp"])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, expected_compatibility_list())

    def test_encoding_list_wins_over_help_and_compatibility_list(self):
        self.assertEqual(run(["-h", "-listcmp", "-listenc"])[1], expected_encoding_list())


# The oracle for each name: the Python codec that means the same encoding.
ORACLES = {
    "ANSI-Arabic": "cp1256", "ANSI-Baltic": "cp1257", "ANSI-CentralEuropean": "cp1250",
    "ANSI-Cyrillic": "cp1251", "ANSI-Greek": "cp1253", "ANSI-Hebrew": "cp1255",
    "ANSI-LatinI": "cp1252", "ANSI-Thai": "cp874", "ANSI-Turkish": "cp1254",
    "ANSI_x3.4-1968": "ascii", "ASCII": "ascii", "BIG5": "big5", "BIG5-HKSCS": "big5hkscs",
    "BIG5-HKSCS:1999": "big5hkscs", "BIG5-HKSCS:2001": "big5hkscs",
    "BIG5-HKSCS:2004": "big5hkscs", "EUC-CN": "gb2312", "EUC-JP": "euc_jp", "EUC-KR": "euc_kr",
    "GB18030": "gb18030", "GB2312": "gb2312", "GBK": "gbk", "HZ": "hz",
    "ISO-2022-JP": "iso2022_jp", "ISO-2022-JP-1": "iso2022_jp_1",
    "ISO-2022-JP-2": "iso2022_jp_2", "ISO-2022-KR": "iso2022_kr", "ISO-646": "ascii",
    "JOHAB": "johab", "KOI8": "koi8_r", "KOI8-R": "koi8_r", "KOI8-U": "koi8_u", "KSC": "cp949",
    "UHC": "cp949", "MacArabic": "mac_arabic", "MacCentralEurope": "mac_latin2",
    "MacCroatian": "mac_croatian", "MacCyrillic": "mac_cyrillic", "MacGreek": "mac_greek",
    "MacIceland": "mac_iceland", "Macintosh": "mac_roman", "MacRoman": "mac_roman",
    "MacRomania": "mac_romanian", "MacTurkish": "mac_turkish", "OEM-Arabic": "cp864",
    "OEM-Baltic": "cp775", "OEM-CanadianFrench": "cp863", "OEM-Cyrillic": "cp855",
    "OEM-Greek": "cp737", "OEM-Hebrew": "cp862", "OEM-Icelandic": "cp861",
    "OEM-LatinI": "cp850", "OEM-LatinII": "cp852", "OEM-ModernGreek": "cp869",
    "OEM-MultilingualLatinI": "cp850", "OEM-MultlingualLatinI+EuroSymbol": "cp858",
    "OEM-Nordic": "cp865", "OEM-Portuguese": "cp860", "OEM-Russian": "cp866",
    "OEM-Turkish": "cp857", "SHIFT_JIS": "shift_jis", "TIS-620": "tis_620", "UTF-7": "utf_7",
    "UTF-8": "utf_8",
}
ORACLES.update({"ISO-8859-%d" % n: "iso8859_%d" % n for n in range(1, 16) if n != 12})

# Characters whose mapping differs between the library that serves the name here and the
# Python codec: both are published vendor variants of the same encoding.
HKSCS_DIFF = {0x02CD, 0x2574, 0xFFE3}
KNOWN_DIFFERENCES = {
    # glibc BIG5 has no ETEN extension rows (0xC6A1-0xC8FE) and maps a few symbols otherwise.
    "BIG5": {0xA2, 0xA3, 0xA5, 0x2022, 0x203E, 0x223C, 0x2609, 0x2641, 0xFF0F, 0xFF3C,
             0xFF64},
    "BIG5-HKSCS": HKSCS_DIFF, "BIG5-HKSCS:1999": HKSCS_DIFF, "BIG5-HKSCS:2001": HKSCS_DIFF,
    "BIG5-HKSCS:2004": HKSCS_DIFF,
    # GB 2312 0x2124 and 0x212A (ICU's HZ): U+00B7 / U+2014 against U+30FB / U+2015.
    "HZ": {0x2015, 0x30FB},
    # glibc follows the 2005 edition of GB 18030 (U+1E3F at 0xA8BC, U+FE10-FE19 and others
    # off the private use area), Python the 2000 one.
    "GB18030": {0x1E3F, 0x9FB4, 0x9FB5, 0x9FB6, 0x9FB7, 0x9FB8, 0x9FB9, 0x9FBA, 0x9FBB,
                0xE78D, 0xE78E, 0xE78F, 0xE790, 0xE791, 0xE792, 0xE793, 0xE794, 0xE795,
                0xE796, 0xE7C7, 0xE816, 0xE817, 0xE818, 0xE81E, 0xE826, 0xE82B, 0xE82C,
                0xE831, 0xE832, 0xE83B, 0xE843, 0xE854, 0xE855, 0xE864, *range(0xFE10, 0xFE1A)},
    # ICU's ISO-2022-JP-1 uses the Windows forms of a few JIS X 0208 symbols (and the NEC row
    # for №); no SO/SI.
    "ISO-2022-JP-1": {0x0E, 0x0F, 0xA2, 0xA3, 0xAC, 0x2016, 0x2116, 0x2212, 0x301C},
    "ISO-2022-JP-2": {0xFF5E},
    # glibc JOHAB and SHIFT_JIS read the JIS X 0201 / KS X 1003 forms of 0x5C and 0x7E.
    "JOHAB": {0x5C}, "SHIFT_JIS": {0x5C, 0x7E},
    # glibc MACCYRILLIC keeps the currency sign at 0xFF; MACINTOSH has U+0394 and a private
    # use character at 0xC6 and 0xF0.
    "MacCyrillic": {0x20AC}, "Macintosh": {0x2206, 0xF8FF}, "MacRoman": {0x2206, 0xF8FF},
    # glibc TIS-620 leaves the C1 range undefined.
    "TIS-620": set(range(0x80, 0xA0)),
}
# Python's own extensions that the libraries do not read: the 8-byte Hangul syllables of EUC-KR
# and the long GB 2312 designation of ISO-2022-JP-2.
ORACLE_EXTENSIONS = {
    "EUC-KR": lambda b: len(b) > 2,
    "ISO-2022-JP-2": lambda b: b"\x1b$(A" in b,
    # The ETEN rows (kana, Cyrillic), which glibc's BIG5 maps to private use.
    "BIG5": lambda b: len(b) == 2 and 0xC6A1 <= int.from_bytes(b, "big") <= 0xC8FE,
}
# Encoders with choices (shift states, duplicate bytes): checked by decoding with the oracle.
ENCODED_BY_MEANING = {"HZ", "ISO-2022-JP", "ISO-2022-JP-1", "ISO-2022-JP-2", "ISO-2022-KR",
                      "UTF-7", "MacArabic"}


def repertoire(name, codec):
    """The text of every BMP character that the oracle round-trips, in code point order, with
    a line end after every 64 characters."""
    skip = KNOWN_DIFFERENCES.get(name, set())
    extension = ORACLE_EXTENSIONS.get(name, lambda b: False)
    chars = []
    for cp in range(0x20, 0x10000):
        if 0xD800 <= cp < 0xE000 or cp in skip or cp == 0xFEFF:
            continue
        ch = chr(cp)
        try:
            data = ch.encode(codec)
        except UnicodeEncodeError:
            continue
        if data.decode(codec, errors="replace") == ch and not extension(data):
            chars.append(ch)
        if codec in ("utf_8", "utf_7", "gb18030") and len(chars) >= 20000:
            break
    return "".join(c + ("\n" if i % 64 == 63 else "") for i, c in enumerate(chars))


class ConversionTable(unittest.TestCase):
    def test_every_name_with_an_oracle(self):
        for name, codec in sorted(ORACLES.items()):
            with self.subTest(name=name):
                text = repertoire(name, codec)
                self.assertGreater(len(text), 90)
                data = text.encode(codec)
                status, out, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=data)
                self.assertEqual((status, err), (1, b""))
                self.assertEqual(out.decode("utf-8"), text)
                status, out, err = run(["-any", "-encin:UTF-8", "-encout:" + name, "-force"],
                                       stdin=text.encode("utf-8"))
                self.assertEqual((status, err), (1, b""))
                if name == "HZ" and out.startswith(b"~}"):
                    out = out[2:]  # ICU opens with a switch to ASCII, which Python refuses
                if name in ENCODED_BY_MEANING:
                    self.assertEqual(out.decode(codec), text)
                else:
                    self.assertEqual(out, data)

    def test_single_byte_pages_without_an_oracle_round_trip(self):
        # Every byte each page defines decodes, and the text encodes to bytes that decode to it
        # again (duplicate mappings may choose another byte).
        undefined = {"ARMSCII-8": {0xA1, 0xFF}, "MacHebrew": {0xC0},
                     "MacThai": {0x90, 0x9F, 0xFC, 0xFD, 0xFE, 0xFF}}
        for name in ("ARMSCII-8", "MacHebrew", "MacThai", "MacUkraine", "TCVN", "VISCII"):
            with self.subTest(name=name):
                data = bytes(b for b in range(0x20, 0x100) if b not in undefined.get(name, ()))
                status, text, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=data)
                self.assertEqual((status, err), (1, b""))
                status, back, err = run(["-any", "-encin:UTF-8", "-encout:" + name, "-force"],
                                        stdin=text)
                status, again, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=back)
                self.assertEqual(again, text)
                for b in undefined.get(name, ()):
                    status, out, err = run(["-any", "-encin:" + name, "-encout:UTF-8"],
                                           stdin=b"ab" + bytes([b]))
                    self.assertEqual((status, out), (255, b""))
                    self.assertIn(b"byte offset", err)

    def test_pages_the_project_keeps_as_data(self):
        # Bytes of the upper halves as Apple's tables (through Perl's Encode) and Python's
        # mac_arabic give them; 0x81 of MacHebrew is Apple's yod-yod-patah, precomposed.
        cases = {"MacHebrew": {0x81: 0xFB1F, 0xA6: 0x20AA, 0xF9: 0x05E9},
                 "MacThai": {0xA1: 0x0E01, 0x83: 0x0E48, 0xEE: 0x2122},
                 "MacArabic": {0xA0: 0x20, 0xC7: 0x0627, 0xDB: 0x5B}}
        for name, pairs in cases.items():
            with self.subTest(name=name):
                data = bytes(pairs)
                status, out, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=data)
                self.assertEqual(out.decode("utf-8"), "".join(map(chr, pairs.values())))

    def test_chinese_pages_without_a_python_codec(self):
        # Bytes as ICU's converters write them for the same text.
        cases = {
            "EUC-TW": ("中文編碼測試：繁體字。", "c4e3c5c6eebeeea3e0c1e6dca1a8f4edfcd5c7f3a1a4"),
            "ISO-2022-CN": ("中文编码测试，繁體字。", "1b2429410e56504e443160426b32624a54232c37311b"
                            "2429477c55477321240f"),
            "ISO-2022-CN-EXT": ("中文编码测试，繁體字。", "1b2429410e56504e443160426b32624a54232c3731"
                                "1b2429477c55477321240f"),
        }
        for name, (text, hexbytes) in cases.items():
            with self.subTest(name=name):
                data = bytes.fromhex(hexbytes)
                status, out, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=data)
                self.assertEqual((status, out.decode("utf-8"), err), (1, text, b""))
                status, out, err = run(["-any", "-encin:UTF-8", "-encout:" + name, "-force"],
                                       stdin=text.encode("utf-8"))
                self.assertEqual((status, out), (1, data))


INCOMPATIBLE = ('\n## Incompatible text encoding convertion detected: encoding from "%s" to "%s" '
                'will lost infomation and should not be used. use: "qln -listcmp" for a list of '
                'the compatible convertion combinations. or use "-force" to enforce the '
                'convertion.\n')


class UnicodePaths(ScratchTest):
    def test_mark_is_kept_in_the_same_encoding_and_dropped_in_a_conversion(self):
        mark = b"\xef\xbb\xbf"
        cases = [  # (switches, input, file afterwards)
            (["-encin:utf-8", "-f:l", "-t:L"], mark + b"hello", mark + b"heLLo"),
            (["-f:l", "-t:L"], mark + b"hello", mark + b"heLLo"),
            (["-r:l+", "-t:L"], mark + b"hello", mark + b"heLo"),
            (["-f:l", "-t:L", "-unisign"], mark + b"hello", mark + b"heLLo"),
            (["-f:l", "-t:L", "-unisign"], b"hello", mark + b"heLLo"),
            (["-f:l", "-t:L", "-noexp"], mark + b"h\xc3\xa9llo", mark + b"h\xc3\xa9LLo"),
            (["-encin:GB18030", "-f:l", "-t:L"], b"\x84\x31\x95\x33hello",
             b"\x84\x31\x95\x33heLLo"),
            (["-encin:UTF-16BE", "-f:A", "-t:B"], b"\xfe\xff\x00\x41", b"\xfe\xff\x00\x42"),
            (["-encin:UTF-16BE", "-f:A", "-t:B", "-unisign"], b"\xfe\xff\x00\x41",
             b"\xfe\xff\x00\x42"),
            (["-encin:UTF-16BE", "-f:A", "-t:B"], b"\x00\x41", b"\x00\x42"),
            (["-encin:UTF-16BE", "-f:A", "-t:B", "-unisign"], b"\x00\x41", b"\xfe\xff\x00\x42"),
            (["-encin:UTF-16LE", "-f:A", "-t:B"], b"\xff\xfeA\x00", b"\xff\xfeB\x00"),
            (["-encin:UTF-8", "-encout:UTF-16LE", "-f:l", "-t:L"], mark + b"l",
             b"L\x00"),
            (["-any", "-encin:UTF-8", "-encout:UTF-8"], mark + b"hello", b"hello"),
            (["-any", "-encin:UTF-16LE", "-encout:UTF-16LE"], b"\xff\xfeA\x00", b"A\x00"),
        ]
        for args, data, expected in cases:
            with self.subTest(args=args, data=data):
                self.write("a.txt", data)
                status, out, err = self.qln("a.txt", *args)
                self.assertEqual((status, err), (0 if "-any" not in args else 1, b""))
                self.assertEqual(self.read("a.txt"), expected)
                # A filter writes the same bytes as the rewrite (no -unisign there).
                if "-unisign" not in args:
                    status, out, err = run(args, stdin=data)
                    self.assertEqual(out, expected)

    def test_utf16_odd_last_byte_is_dropped(self):
        status, out, err = run(["-any", "-encin:UTF-16", "-encout:UTF-8"], stdin=b"A\x00B\x00C")
        self.assertEqual((status, out), (1, b"AB"))

    def test_utf16_to_narrow_and_back(self):
        status, out, err = run(["-any", "-encin:UCS-2LE", "-encout:UTF-8"],
                               stdin="Zürich €".encode("utf-16-le"))
        self.assertEqual(out, "Zürich €".encode())
        status, out, err = run(["-any", "-encin:UTF-8", "-encout:UTF-16BE"],
                               stdin="Zürich €".encode())
        self.assertEqual(out, "Zürich €".encode("utf-16-be"))

    def test_conversion_of_a_tree_with_signatures(self):
        self.write("a.txt", "中文".encode("gbk"))
        self.write("sub/b.txt", "编码 abc".encode("gbk"))
        self.write("sub/empty.txt", b"")
        status, out, err = self.qln("*.txt", "-s", "-any", "-encin:gbk", "-encout:utf-8",
                                    "-unisign")
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(self.read("a.txt"), b"\xef\xbb\xbf" + "中文".encode())
        self.assertEqual(self.read("sub/b.txt"), b"\xef\xbb\xbf" + "编码 abc".encode())
        self.assertEqual(self.read("sub/empty.txt"), b"")

    def test_ucs2_to_gbk_on_standard_output(self):
        # No group admits a Unicode source towards GBK: the pair needs -force.
        self.write("a.log", "日志 ok".encode("utf-16-le"))
        status, out, err = self.qln("*.log", "-any", "-encin:ucs-2", "-encout:gbk", "-stdout")
        self.assertEqual((status, out), (255, INCOMPATIBLE.encode() % (b"ucs-2", b"gbk")))
        status, out, err = self.qln("*.log", "-any", "-encin:ucs-2", "-encout:gbk", "-stdout",
                                    "-force")
        self.assertEqual((status, out, err), (1, "日志 ok".encode("gbk"), b""))

    def test_lossy_pair_is_refused(self):
        self.write("a.txt", b"abc")
        status, out, err = self.qln("a.txt", "-any", "-encin:UTF-8", "-encout:ISO-8859-1")
        self.assertEqual((status, out, err), (255, INCOMPATIBLE.encode() % (b"UTF-8", b"ISO-8859-1"), b""))
        status, out, err = self.qln("a.txt", "-any", "-encin:GBK", "-encout:big5")
        self.assertEqual((status, out), (255, INCOMPATIBLE.encode() % (b"GBK", b"big5")))
        self.assertEqual(self.qln("a.txt", "-any", "-encin:GBK", "-encout:big5", "-force")[0], 1)

    def test_utf16_argument_encoding_is_refused(self):
        status, out, err = run(["-encarg:utf-16le", "-f:a", "-t:b"], stdin=b"a")
        self.assertEqual(status, 255)
        self.assertEqual(out, b"[FATAL ERROR] due to system's limite, wide char is not support "
                              b"for the argument.\n")


class Refusals(ScratchTest):
    def test_undecodable_file_is_reported_and_left_alone(self):
        bad = b"ok \xc4\xe3 \x81\x20 end"
        self.write("a.txt", bad)
        self.write("b.txt", "好 ok".encode("gbk"))
        status, out, err = self.qln("*.txt", "-encin:GBK", "-encout:UTF-8", "-f:ok", "-t:OK")
        self.assertEqual(status, 255)
        self.assertEqual(self.read("a.txt"), bad)
        self.assertEqual(self.read("b.txt"), "好 OK".encode())
        self.assertEqual(err, b"[ERROR] failed decoding file: " + self.path("a.txt").encode()
                         + b"\n@ CTextLibIConv::MBtoWCStrict - invalid multibyte sequence in the "
                         b"input\n  encoding name = GBK\n  byte offset   = 6\n[HINT] for input in "
                         b"another encoding, name it after the first (-encin:GBK,NAME), or decode "
                         b"with substitutes (-force)\n")

    def test_undecodable_standard_input(self):
        status, out, err = run(["-encin:UTF-8", "-f:a", "-t:b"], stdin=b"a\xff")
        self.assertEqual((status, out), (255, b""))
        self.assertEqual(err, b"[ERROR] failed decoding standard input\n@ CTextLibIConv::MBtoWCStr"
                              b"ict - invalid multibyte sequence in the input\n  encoding name = "
                              b"UTF-8\n  byte offset   = 1\n[HINT] for input in another encoding, "
                              b"name it after the first (-encin:UTF-8,NAME), or decode with "
                              b"substitutes (-force)\n")
        # The default converter, without encoding switches.
        status, out, err = run(["-f:a", "-t:b"], stdin=b"xa\xc3(")
        self.assertEqual((status, out), (255, b""))
        self.assertTrue(err.startswith(b"[ERROR] failed decoding standard input\n@ COSTextConv::"
                                       b"MBtoWCStrict"), err)
        self.assertTrue(err.endswith(b"  byte offset  = 2\n[HINT] for input in another encoding, "
                                     b"name it after the first (-encin:UTF-8,NAME), or decode "
                                     b"with substitutes (-force)\n"), err)

    def test_force_substitutes_and_processes(self):
        # A conversion re-encodes what was decoded; the same encoding out keeps the byte.
        status, out, err = run(["-encin:UTF-8", "-encout:UTF8", "-f:a", "-t:b", "-force"],
                               stdin=b"a\xffa")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"bb")  # glibc skips the byte
        status, out, err = run(["-encout:CP65001", "-f:a", "-t:b", "-force"], stdin=b"a\xffa")
        self.assertEqual((status, out), (0, b"b\xef\xbf\xbdb"))  # ICU substitutes U+FFFD
        for args in (["-encin:UTF-8"], [], ["-r:a", "-encin:GBK"]):
            status, out, err = run(["-f:a", "-t:b", "-force"] + args, stdin=b"a\xffa")
            self.assertEqual((status, out, err), (0, b"b\xffb", b""))

    def test_force_goes_on_past_bad_data_at_the_edges(self):
        # A character cut off by the end of a file, or a lone surrogate, is bad data like any
        # other under -force: substituted (ICU) or skipped (iconv), and the later files are done.
        # Written in the same encoding, the bad bytes stay as they were.
        cases = [
            # (switches, total, {file: (content, rewritten)})
            (["-encin:GBK"], 4, {"a.txt": (b"foo\xc4", b"fOO\xc4"),
                                 "b.txt": (b"\xc4\xe3o\xc4", "你O".encode("gbk") + b"\xc4"),
                                 "c.txt": (b"go", b"gO")}),
            (["-encin:GBK", "-encout:CP936"], 4, {"a.txt": (b"foo\xc4", b"fOO"),
                                                  "b.txt": (b"\xc4\xe3o\xc4", "你O".encode("gbk")),
                                                  "c.txt": (b"go", b"gO")}),
            ([], 2, {"a.txt": (b"fo\xe3\x81", b"fO\xe3\x81"), "b.txt": (b"go", b"gO")}),
            (["-encout:CP65001"], 2, {"a.txt": (b"fo\xe3\x81", b"fO\xef\xbf\xbd"),
                                      "b.txt": (b"go", b"gO")}),
            (["-encin:UTF-16LE", "-encout:GBK"], 3,
             {"a.txt": (b"o\x00\x00\xd8", b"O"), "b.txt": (b"o\x00\x00\xdcx\x00", b"Ox"),
              "c.txt": (b"o\x00", b"O")}),
            (["-encin:UTF-16LE", "-encout:ISO-2022-CN"], 2,
             {"a.txt": (b"o\x00\x00\xd8", b"O\x1a"), "b.txt": (b"o\x00", b"O")}),
        ]
        for switches, total, files in cases:
            for name, (content, _) in files.items():
                self.write(name, content)
            status, out, err = self.qln("*.txt", *switches, "-f:o", "-t:O", "-force", "-trc")
            self.assertEqual((status, err), (0, b""), switches)
            self.assertEqual(out, b"\n## total replaced %d matchs\n" % total, switches)
            for name, (_, rewritten) in files.items():
                self.assertEqual(self.read(name), rewritten, (switches, name))
                os.remove(self.path(name))

    def test_plain_converter_and_utf16_never_refuse(self):
        data = bytes(range(256))
        status, out, err = run(["-encin:NoSuchName", "-f:A", "-t:B", "-force"], stdin=data)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, data.replace(b"A", b"B"))
        status, out, err = run(["-encin:UTF-16LE", "-f:A", "-t:B"], stdin=b"A\x00\x00\xd8")
        self.assertEqual((status, out), (0, b"B\x00\x00\xd8"))

    def test_undecodable_file_in_a_walk_is_left_alone(self):
        blob = bytes(range(1, 256)) * 4  # no NUL byte: not skipped as binary, refused as text
        self.write("sub/blob.bin", blob)
        self.write("sub/text.bin", b"needle")
        # Without the needle's bytes it cannot hold a match: not even decoded.
        status, out, err = self.qln("*.bin", "-s", "-f:needle", "-t:pin")
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual(self.read("sub/blob.bin"), blob)
        self.assertEqual(self.read("sub/text.bin"), b"pin")
        self.write("sub/blob.bin", blob + b"pin")
        status, out, err = self.qln("*.bin", "-s", "-f:pin", "-t:needle")
        self.assertEqual(status, 255)
        self.assertEqual(self.read("sub/blob.bin"), blob + b"pin")
        self.assertEqual(self.read("sub/text.bin"), b"needle")
        self.assertIn(b"[ERROR] failed decoding file: ", err)

    def test_unencodable_text_is_reported_and_left_alone(self):
        korean = "한국어 abc".encode("euc_kr")
        self.write("a.txt", korean)
        self.write("b.txt", b"abc")
        status, out, err = self.qln("*.txt", "-encin:EUC-KR", "-encout:GBK", "-f:abc", "-t:xyz")
        self.assertEqual(status, 255)
        self.assertEqual(self.read("a.txt"), korean)
        self.assertEqual(self.read("b.txt"), b"xyz")
        self.assertEqual(err, b"[ERROR] failed encoding file: " + self.path("a.txt").encode()
                         + b"\n@ CTextLibIConv::WCtoMBStrict - character not representable in "
                         b"the output encoding\n  encoding name = GBK\n  position      = 0\n"
                         b"  character     = U+D55C\n")
        status, out, err = self.qln("a.txt", "-encin:EUC-KR", "-encout:GBK", "-f:abc", "-t:xyz",
                                    "-force")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("a.txt"), b" xyz")

    def test_replacement_the_output_lacks(self):
        status, out, err = run(["-encin:ISO-8859-1", "-encout:GBK", "-f:c", "-t:ç"],
                               stdin=b"abc")
        self.assertEqual((status, out), (255, b""))
        self.assertTrue(err.startswith(b"[ERROR] failed encoding standard input\n@ "), err)
        self.assertIn(b"  character     = U+00E7\n", err)

    def test_equal_names_need_no_group(self):
        for name in ("ANSI-Cyrillic", "ISO-8859-11", "Macintosh"):
            with self.subTest(name=name):
                status, out, err = run(["-encin:" + name, "-encout:" + name.lower(), "-f:a",
                                        "-t:b"], stdin=b"a\xe0")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, b"b\xe0")


class CompletePasses(unittest.TestCase):
    def test_stateful_output_ends_in_the_initial_state(self):
        for name, codec in (("ISO-2022-JP", "iso2022_jp"), ("ISO-2022-KR", "iso2022_kr"),
                            ("HZ", "hz"), ("UTF-7", "utf_7")):
            with self.subTest(name=name):
                text = {"ISO-2022-KR": "한국", "UTF-7": "é€"}.get(name, "中文")
                status, out, err = run(["-any", "-encin:UTF-8", "-encout:" + name, "-force"],
                                       stdin=text.encode())
                self.assertEqual(out.decode(codec), text)
                status, back, err = run(["-any", "-encin:" + name, "-encout:UTF-8"], stdin=out)
                self.assertEqual(back.decode(), text)

    def test_decoders_that_hold_back_a_character(self):
        # glibc's TCVN decoder waits for a tone mark after a base letter; its BIG5-HKSCS
        # encoder waits for a combining macron after Ê.
        status, out, err = run(["-any", "-encin:TCVN", "-encout:UTF-8"], stdin=b"xa")
        self.assertEqual((status, out, err), (1, b"xa", b""))
        for text, data in (("\u00ca", "8866"), ("\u00ca\u0304", "8862")):
            status, out, err = run(["-any", "-encin:UTF-8", "-encout:BIG5-HKSCS", "-force"],
                                   stdin=text.encode())
            self.assertEqual((status, out.hex()), (1, data))

    def test_surrogate_pairs_at_every_scratch_boundary(self):
        text = "".join("a" * n + "😀" for n in range(130))
        status, out, err = run(["-any", "-encin:UTF-8", "-encout:GB18030"], stdin=text.encode())
        self.assertEqual((status, out), (1, text.encode("gb18030")))
        status, out, err = run(["-any", "-encin:GB18030", "-encout:UTF-8"], stdin=out)
        self.assertEqual((status, out.decode()), (1, text))


if __name__ == "__main__":
    unittest.main()
