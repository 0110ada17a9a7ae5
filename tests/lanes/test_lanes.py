"""Every lane against the whole text: for each input, switches and way of output, a run that
allows one lane alone, with pieces of a few bytes and three threads, gives the very bytes,
reports, files and exit status of the run that allows the whole text alone. Each lane must
take at least one of the cases, as -debug shows, so none passes by declining everything."""
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from qlntest import run  # noqa: E402

LANES = [
    "file-pool", "span-rewrite", "literal-stream", "literal-pieces", "pipe-pieces",
    "regex-ruled-out",
    "regex-pieces-stream", "regex-pieces-overwrite", "conv-pieces", "byte-literal",
    "whole-spliced", "whole-split", "whole-text",
]
# Piece sizes, taken in turn from case to case: a piece of one byte ends at every byte (or
# line feed) it can, and one of five bytes cuts inside characters and needles.
PIECES = [1, 5]
TRACE = re.compile(rb"^.*: lane (" + "|".join(LANES).encode() + rb")\n", re.M)


def mixed_lines():
    """Some 3 KiB of lines of every width of character, with matches near every cut."""
    words = ["foo", "caf\u00e9", "\u4e2d\u6587", "\U0001F600", "Foo", "bar", "FOO", "o",
             "\u039a\u03b1\u03bb\u03b7", "k"]
    lines = []
    for i in range(120):
        line = " ".join(words[(i + j) % len(words)] for j in range(i % 7 + 1))
        lines.append(line + ("\r\n" if i % 9 == 0 else "\n"))
    return "".join(lines).encode()


INPUTS = {
    "empty": b"",
    "ascii": b"foo bar\nbaz foo\nfofoo\n",
    "mark": b"\xef\xbb\xbffoo\nfoo bar\n",
    "mark alone": b"\xef\xbb\xbf",
    "crlf": b"foo\r\nbar foo\r\n\r\nfoo",
    "long line": b"foo " * 400 + b"\nend foo",
    "non-ascii": "caf\u00e9 foo na\u00efve\n\u039a\u03b1\u03bb\u03b7 foo\n\u4e2dfoo\u6587\n"
                 .encode(),
    "four-byte": "\U0001F600foo\U0001F600\n\U0001D11E foo\n".encode(),
    "invalid": b"foo \xff bar\nfoo\xc3\nfoo",
    "kelvin": "\u212a foo key\nK k\n".encode(),
    "no match": b"nothing to see\nhere\n",
    "mixed": mixed_lines(),
}

# Switches of every mode, with the forms each lane asks for (same length, growing, a
# replacement outside the BMP, patterns ruled out or crossing lines, conversions).
SWITCHES = {
    "f same length": ["-f:foo", "-t:bar"],
    "f shorter": ["-f:foo", "-t:X"],
    "f growing": ["-f:o", "-t:\u00e9\u00e9"],
    "f unisign": ["-f:foo", "-t:X", "-unisign"],
    "f force": ["-f:foo", "-t:X", "-force"],
    "f noexp": ["-f:foo", "-t:baz", "-noexp"],
    "fic": ["-fic:FOO", "-t:q"],
    "fic k": ["-fic:k", "-t:KK"],
    "r groups": ["-r:f(o+)", "-t:<\\1>"],
    "r four-byte out": ["-r:[a-z]+", "-t:\U0001F600"],
    "r ruled out": ["-r:zzz", "-t:y"],
    "r noexp": ["-r:o", "-t:0", "-noexp"],
    "r unisign": ["-r:o+", "-t:0", "-unisign"],
    "r force": ["-r:fo", "-t:F", "-force"],
    "r lines": ["-r:^f.*$", "-t:[\\0]"],
    "ric": ["-ric:FO+", "-t:_"],
    "r many words": ["-r:foo|bar|baz|fofo|caf\u00e9|\u039a\u03b1\u03bb\u03b7|\u4e2d|key|end|"
                     "see|here|na\u00efve|[0-9]+", "-t:<\\0>"],
    "ric many words": ["-ric:FOO|BAR|baz|fo|\u00e9|\u03ba|k|key|END|see|HERE|\U0001F600",
                       "-t:_"],
    "r copy": ["-r:***:(\\w)\\1", "-t:<\\1>"],
    "r lookahead": ["-r:***:\\w+(?=o)", "-t:L"],
    "r bounded run": ["-r:[a-z]{3}", "-t:<\\0>"],
    "ric choice of runs": ["-ric:\\d+|[A-Z]{2}|\u00e9", "-t:#"],
    "rnnl": ["-rnnl:o\\s", "-t:0"],
    "rnnlic": ["-rnnlic:O$", "-t:!"],
    "any to latin1": ["-any", "-encin:utf-8", "-encout:iso-8859-1", "-force"],
    "any from latin1": ["-any", "-encin:iso-8859-1", "-encout:utf-8", "-unisign"],
    "any to utf-16": ["-any", "-encin:utf-8", "-encout:utf-16le"],
    "any with t": ["-any", "-t:same"],
}

# Where the input comes from and the output goes.
OUTPUTS = ["stdin", "stdout", "in place", "preview"]


def family(switches):
    return "any" if switches[0] == "-any" else "literal" if switches[0][1] == "f" else "regex"


def lanes_for(switches, output):
    """The lanes worth forcing for this case: those that could take it at all."""
    kind = family(switches)
    lanes = ["whole-spliced", "whole-split"]
    if kind == "literal":
        lanes += ["span-rewrite", "literal-stream", "literal-pieces", "byte-literal"]
        if output == "stdin":
            lanes.append("pipe-pieces")
    elif kind == "regex":
        lanes += ["regex-ruled-out", "regex-pieces-stream", "regex-pieces-overwrite"]
        if output == "stdin":
            lanes.append("pipe-pieces")
    else:
        lanes += ["conv-pieces"]
    if output == "in place":
        lanes.append("file-pool")
    return lanes


def run_case(data, switches, output, debug):
    """(status, stdout, stderr without the lane lines, files after, lanes named)."""
    folder = tempfile.mkdtemp(prefix="qln-lanes-")
    try:
        files = {"a.txt": data, "b.txt": data + b"foo\n"}
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        args = switches + ["-frc", "-trc", "-debug" + (":" + debug if debug else "")]
        stdin = b""
        if output == "stdin":
            stdin = data
        elif output == "stdout":
            args += ["a.txt", "-stdout"]
        else:
            args += ["a.txt", "b.txt"] + (["-preview"] if output == "preview" else [])
        status, out, err = run(args, stdin=stdin, cwd=folder)
        after = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                after[name] = f.read()
        named = [m.group(1).decode() for m in TRACE.finditer(err)]
        # Reports name the files by their full paths, which differ from run to run.
        here = folder.encode()
        return (status, out.replace(here, b"DIR"), TRACE.sub(b"", err).replace(here, b"DIR"),
                after, named)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class LaneEquivalence(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        jobs = []
        cases = [(i, s, o) for i in INPUTS for s in SWITCHES for o in OUTPUTS]
        for number, case in enumerate(cases):
            switches, output = SWITCHES[case[1]], case[2]
            # Every way of output meets every size over the cases.
            pieces = PIECES[(number + number // len(OUTPUTS)) % len(PIECES)]
            jobs.append((case, None, "lane=whole-text"))
            jobs.append((case, None, ""))
            for lane in lanes_for(switches, output):
                jobs.append((case, lane, f"lane={lane},pieces={pieces},threads=3"))
        # Leave cores to the tests that run beside this one.
        workers = max(2, (os.cpu_count() or 2) // 2)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = pool.map(
                lambda j: run_case(INPUTS[j[0][0]], SWITCHES[j[0][1]], j[0][2], j[2]), jobs)
            cls.results = list(zip(jobs, results))

    def test_every_lane_gives_the_whole_texts_result(self):
        reference = {case: result for (case, _, debug), result in self.results
                     if debug == "lane=whole-text"}
        faults = []
        for (case, lane, debug), result in self.results:
            want = reference[case]
            if result[:4] != want[:4]:
                what = [n for n, a, b in zip(("status", "stdout", "stderr", "files"),
                                             result[:4], want[:4]) if a != b]
                faults.append(f"{case} with -debug:{debug} (lanes {result[4]}): "
                              f"{', '.join(what)} differ: {result[:4]!r} != {want[:4]!r}")
        self.assertEqual(faults[:5], [], f"{len(faults)} runs differ")

    def test_a_forced_lane_is_the_only_one_besides_the_whole_text(self):
        for (case, lane, debug), (_, _, _, _, named) in self.results:
            if lane is None:
                continue
            allowed = {lane, "whole-text", "whole-spliced"}
            if lane == "file-pool":
                allowed = set(LANES)
            with self.subTest(case=case, debug=debug):
                self.assertLessEqual(set(named), allowed)

    def test_every_lane_takes_some_case(self):
        taken = set()
        for (case, lane, debug), (_, _, _, _, named) in self.results:
            if lane in named:
                taken.add(lane)
            if debug == "lane=whole-text":
                taken.update(n for n in named if n in ("whole-text", "whole-spliced"))
        self.assertEqual(sorted(set(LANES) - taken), [])


if __name__ == "__main__":
    unittest.main()
