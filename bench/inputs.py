"""Deterministic inputs for bench/run, made from the licence texts every Debian system ships.

Nothing is downloaded: the same sizes give the same bytes on every run and machine with the same
licence files. Each maker returns bytes; `make_tree` writes a folder tree. The expected results
of the benchmark's replacements are computed here too (Python's bytes and codecs are the oracle),
so a tool's output can be judged without trusting any other tool.
"""

import hashlib
import os
import random
import re

LICENCE_DIR = "/usr/share/common-licenses"
# Bumped whenever a maker changes its output, so cached inputs are made again.
GENERATOR_VERSION = 3

# A marker that occurs nowhere in the licence texts or the generated lines, with no border
# (no proper prefix equal to a suffix), so inserting it never creates extra matches.
MARKER = b"QLNMARK"
MARKER_GROWN = b"qln-marker-grown"

# Words for the generated lines: accents, Greek, Cyrillic, CJK and Hangul make the text really
# multibyte UTF-8; mixed-case forms of "the" give the case-insensitive case work. Only letters
# of the Basic Multilingual Plane and only ASCII digits, so every engine's [[:digit:]] agrees.
EXTRA_WORDS = [
    "café", "naïve", "Straße", "über", "façade", "crème", "ñandú", "Ελληνικά", "θέμα",
    "λόγος", "привет", "Ёлка", "съезд", "дом", "中文", "测试", "東京", "文字", "한국어",
    "Việt", "Œuvre", "ångström", "the", "The", "THE", "tHe", "theory", "breathe", "other",
]
ASCII_WORDS = ["licence", "software", "copy", "program", "work", "source", "notice"]


def licence_text():
    """All licence files (each real file once, by sorted name) joined, as bytes."""
    seen = set()
    parts = []
    for name in sorted(os.listdir(LICENCE_DIR)):
        path = os.path.realpath(os.path.join(LICENCE_DIR, name))
        if path in seen or not os.path.isfile(path):
            continue
        seen.add(path)
        with open(path, "rb") as f:
            data = f.read()
        parts.append(data if data.endswith(b"\n") else data + b"\n")
    text = b"".join(parts)
    if not text:
        raise SystemExit("bench: no licence texts in " + LICENCE_DIR)
    return text


def _generated_line(rng):
    words = []
    for _ in range(rng.randint(6, 14)):
        r = rng.random()
        if r < 0.55:
            words.append(rng.choice(EXTRA_WORDS))
        elif r < 0.8:
            words.append(rng.choice(ASCII_WORDS))
        else:
            words.append(str(rng.randint(0, 99999)))
    return (" ".join(words) + "\n").encode("utf-8")


def _utf8_chunk():
    """About 4 MB of unique text: the licences repeated with different generated lines between
    their paragraphs."""
    rng = random.Random(20240701)
    lines = licence_text().splitlines(keepends=True)
    out = []
    size = 0
    while size < 4_000_000:
        for line in lines:
            out.append(line)
            size += len(line)
            if line == b"\n" or rng.random() < 0.05:
                g = _generated_line(rng)
                out.append(g)
                size += len(g)
    return b"".join(out)


def _repeat_to(chunk, size):
    """`chunk` repeated and cut after the last line feed that fits in `size` bytes."""
    data = chunk * (size // len(chunk) + 1)
    end = data.rfind(b"\n", 0, size)
    return data[: end + 1]


def utf8_text(size):
    """UTF-8 text of at most `size` bytes, ending with a line feed."""
    return _repeat_to(_utf8_chunk(), size)


def marked_text(size, count):
    """The UTF-8 text of `size` bytes with MARKER inserted `count` times, evenly spread, always
    between whole characters."""
    base = utf8_text(size)
    step = len(base) // count
    parts = []
    pos = 0
    for i in range(count):
        cut = (i + 1) * step
        while cut < len(base) and 0x80 <= base[cut] <= 0xBF:
            cut += 1
        parts.append(base[pos:cut])
        parts.append(MARKER)
        pos = cut
    parts.append(base[pos:])
    data = b"".join(parts)
    assert data.count(MARKER) == count
    return data


def gbk_text(size):
    """(GBK bytes of at most `size` bytes, the same text in UTF-8): Chinese sentences of CJK
    ideographs U+4E00-U+9FA5 with the full-width comma and stop, mixed with ASCII words and
    numbers. These characters map the same way in every GBK table."""
    rng = random.Random(20240702)
    lines = []
    total = 0
    while total < 2_000_000:
        parts = []
        for _ in range(rng.randint(3, 8)):
            if rng.random() < 0.25:
                parts.append(" %s %d " % (rng.choice(ASCII_WORDS), rng.randint(0, 9999)))
            else:
                n = rng.randint(4, 16)
                parts.append("".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(n)))
                parts.append("，")
        line = "".join(parts).rstrip("，") + "。\n"
        lines.append(line)
        total += len(line) * 2
    chunk = "".join(lines).encode("gbk")
    gbk = _repeat_to(chunk, size)
    return gbk, gbk.decode("gbk").encode("utf-8")


def tree_files(folders, files_per_folder, file_size, every):
    """[(relative path, content)] of the many-files case: `folders` folders of
    `files_per_folder` files of about `file_size` bytes; every `every`-th file holds MARKER
    once, in its middle."""
    stream = _utf8_chunk()
    out = []
    pos = 0
    index = 0
    for d in range(folders):
        for f in range(files_per_folder):
            end = pos + file_size
            if end > len(stream):
                pos, end = 0, file_size
            while 0x80 <= stream[end] <= 0xBF:
                end += 1
            content = stream[pos:end]
            pos = end
            if index % every == 0:
                mid = len(content) // 2
                while 0x80 <= content[mid] <= 0xBF:
                    mid += 1
                content = content[:mid] + MARKER + content[mid:]
            out.append(("d%03d/f%03d.txt" % (d, f), content))
            index += 1
    return out


def make_tree(root, files):
    for rel, content in files:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def tree_digest(root):
    """Digest of every file's relative path and content under `root`, in byte order of the
    paths, so a missing, extra or changed file changes it."""
    entries = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            entries.append(os.path.relpath(path, root).encode())
    h = hashlib.sha256()
    for rel in sorted(entries):
        with open(os.path.join(root, rel.decode()), "rb") as f:
            h.update(rel + b"\0" + hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def files_digest(files):
    """The `tree_digest` that a tree made of `files` has."""
    h = hashlib.sha256()
    for rel, content in sorted((r.encode(), c) for r, c in files):
        h.update(rel + b"\0" + hashlib.sha256(content).digest())
    return h.hexdigest()


# The oracle of each replacement, on bytes: the UTF-8 bytes of non-ASCII characters never hold
# an ASCII byte, and a bytes pattern's case folding and [0-9] are ASCII only, which is what
# every tool here does for these patterns.
ORACLES = {
    "literal": lambda d: d.replace(b"the", b"THE"),
    "nocase": lambda d: re.sub(rb"(?i)the", b"THE", d),
    "group": lambda d: re.sub(rb"(th)e", rb"\1E", d),
    "digits": lambda d: re.sub(rb"[0-9]+", b"N", d),
    "marker": lambda d: d.replace(MARKER, MARKER_GROWN),
}


def latin1_text(size):
    """The UTF-8 text of `utf8_text` with every character outside ISO-8859-1 left out: input
    for the single-byte conversion, as UTF-8."""
    text = utf8_text(size).decode("utf-8")
    return "".join(c for c in text if ord(c) < 0x100).encode("utf-8")


ORACLES["latin1"] = lambda d: d.decode("utf-8").encode("latin-1")


def _text_sub(pattern, replacement):
    """An oracle on the decoded text, so that classes such as \\w see letters, not bytes."""
    rx = re.compile(pattern)
    return lambda d: rx.sub(replacement, d.decode("utf-8")).encode("utf-8")


# The regex suite's results (bench/cases.py, cases R1-R13), keyed by case.
REGEX_SUITE = {
    "R1": (r"(th)e", r"\1E"),
    "R2": (r"[0-9]+", "N"),
    "R3": (r"zebra[0-9]", "X"),
    "R4": (r"(?i)error", "X"),
    "R5": (r"\w+@\w+\.com", "X"),
    "R6": (r"\d{3}QZX", "X"),
    "R7": (r"foo|bar|baz", "X"),
    "R8": (r"copy|notice|source", "X"),
    "R9": (r"(?m)^\s*#.*$", ""),
    "R10": (r"[^\n]*ing", "X"),
    "R11": (r"\w+ing", "X"),
    "R12": (r"\bthe\b", "X"),
    "R13": (r"(\w+)\s+\1", r"\1"),
    "R14": (r"[a-z]{8}", "X"),
    "R15": (r"\d+|[A-Z]+", "X"),
}
for _cid, (_p, _r) in REGEX_SUITE.items():
    ORACLES["regex-" + _cid] = _text_sub(_p, _r)


def _line_quote(d):
    """^ -> "> " as qln's -r rebuilds it: at every line start (the end of a text that ends in a
    line feed included), except one right after an empty line that got its quote, since the
    search after that empty match starts there and judges it against the quote just written."""
    t = d.decode("utf-8")
    out, prev, quoted = [], None, False
    starts = [0] + [m.end() for m in re.finditer("\n", t)] if t else []
    for s in starts:
        quoted = not (quoted and prev is not None and s == prev + 1)
        out.append(t[prev:s] if prev is not None else "")
        if quoted:
            out.append("> ")
        prev = s
    if prev is not None:
        out.append(t[prev:])
    return "".join(out).encode("utf-8")


ORACLES["regex-R16"] = _line_quote


# The alternation cases (bench/cases.py, A1-A6): choices of many lower-case ASCII words,
# none a prefix of another (so the leftmost-longest match that qln gives and the leftmost-first
# match of the other engines agree), the most frequent words of the licences first, then made-up
# ones that occur nowhere.
ALTERNATION_SIZES = (9, 100, 1000, 10000)


def alternation_words(count):
    counts = {}
    for w in re.findall(rb"[A-Za-z]{4,}", licence_text()):
        w = w.lower().decode("ascii")
        counts[w] = counts.get(w, 0) + 1
    known = sorted(counts, key=lambda w: (-counts[w], w))
    chosen, prefixes = [], set()

    def take(w):
        if w in prefixes or any(w[:k] in chosen_set for k in range(1, len(w) + 1)):
            return
        chosen.append(w)
        chosen_set.add(w)
        prefixes.update(w[:k] for k in range(1, len(w) + 1))

    chosen_set = set()
    for w in known:
        if len(chosen) == count:
            break
        take(w)
    rng = random.Random(count)
    while len(chosen) < count:
        take("zq" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6)))
    return chosen


def _trie_pattern(words):
    """The words as one pattern in the shape of their prefix tree: the same matches as their
    plain choice (no word is a prefix of another), found by Python's engine without trying
    every word at every position."""
    tree = {}
    for w in words:
        node = tree
        for c in w:
            node = node.setdefault(c, {})

    def shape(node):
        parts = [re.escape(c) + shape(sub) for c, sub in sorted(node.items())]
        if len(parts) <= 1:
            return "".join(parts)
        return "(?:" + "|".join(parts) + ")"

    return shape(tree)


def _alternation_oracle(count, flags, extra):
    def sub(d):
        rx = re.compile(_trie_pattern(alternation_words(count)) + extra, flags)
        return rx.sub("X", d.decode("utf-8")).encode("utf-8")
    return sub


# The back-reference and lookahead cases (bench/cases.py, B1-B4), as Python writes them.
LOOK_SUITE = {"B1": (r"(\w)\1", "X"), "B2": (r"\w+(?=ing)", "X"),
              "B3": (r"(\w+)\s+\w+\s+\1", "X"), "B4": (r"\w+(?!ing)\b", "X")}
for _cid, (_p, _r) in LOOK_SUITE.items():
    ORACLES["look-" + _cid] = _text_sub(_p, _r)

ALTERNATION_MIX = "[0-9]+"
for _n in ALTERNATION_SIZES:
    ORACLES["alt-%d" % _n] = _alternation_oracle(_n, 0, "")
ORACLES["alt-100-i"] = _alternation_oracle(100, re.IGNORECASE, "")
ORACLES["alt-100-mix"] = _alternation_oracle(100, 0, "|" + ALTERNATION_MIX)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            h.update(block)
    return h.hexdigest()
