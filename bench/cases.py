"""The benchmark's cases: each one's input, the qln command, the peers and the targets.

`build_cases` returns them ready to run; a peer that is not installed (or not asked for) stays
in the list as a row that says so, and targets are measured over the peers that ran.
"""

import math
import os
import shutil
import subprocess
import types

import inputs
from measure import Case, Target, Tool, time_ratio, timed

MB = 1_000_000

FULL = dict(main=50 * MB, scale=(10 * MB, 50 * MB, 200 * MB), marks=200_000, gbk=50 * MB,
            folders=100, per_folder=200, file_size=2048, every=10, runs=5, tiny_factor=20)
QUICK = dict(main=8 * MB, scale=(4 * MB, 8 * MB, 32 * MB), marks=32_000, gbk=8 * MB,
             folders=10, per_folder=200, file_size=2048, every=10, runs=2, tiny_factor=10)

PEERS = ("sed", "perl", "sd", "rg", "rpl", "iconv", "uconv", "tclsh", "cp", "find")

# The regex suite: case, qln switches, sd's pattern and replacement (rg takes the same, with
# -i for the case-insensitive one), a short title. The expected results are in
# inputs.REGEX_SUITE. R13, the back-reference, runs on a small input against sed -E and perl;
# R14 and R16 also against sed.
REGEX_CASES = [
    ("R1", ["-r:(th)e", "-t:\\1E"], "(th)e", "${1}E", "group reference"),
    ("R2", ["-r:[[:digit:]]+", "-t:N"], "[[:digit:]]+", "N", "class run"),
    ("R3", ["-r:zebra[0-9]", "-t:X"], "zebra[0-9]", "X", "no match"),
    ("R4", ["-ric:error", "-t:X"], "error", "X", "ignoring case"),
    ("R5", ["-r:\\w+@\\w+\\.com", "-t:X"], "\\w+@\\w+\\.com", "X", "no match"),
    ("R6", ["-r:\\d{3}QZX", "-t:X"], "\\d{3}QZX", "X", "no match"),
    ("R7", ["-r:foo|bar|baz", "-t:X"], "foo|bar|baz", "X", "alternation, no match"),
    ("R8", ["-r:copy|notice|source", "-t:X"], "copy|notice|source", "X", "alternation"),
    ("R9", ["-r:^\\s*#.*$", "-t:"], "(?m)^\\s*#.*$", "", "comment lines"),
    ("R10", ["-r:[^\\n]*ing", "-t:X"], "[^\\n]*ing", "X", "line prefix"),
    ("R11", ["-r:\\w+ing", "-t:X"], "\\w+ing", "X", "word ending"),
    ("R12", ["-r:***:(?n)\\ythe\\y", "-t:X"], "\\bthe\\b", "X", "whole word"),
    ("R13", ["-r:***:(?n)(\\w+)\\s+\\1", "-t:\\1"], "(\\w+)\\s+\\1", "${1}",
     "back-reference"),
    ("R14", ["-r:[a-z]{8}", "-t:X"], "[a-z]{8}", "X", "bounded repeat"),
    ("R15", ["-r:\\d+|[A-Z]+", "-t:X"], "\\d+|[A-Z]+", "X", "choice of runs"),
    ("R16", ["-r:^", "-t:> "], "(?m)^", "> ", "line starts"),
]

# The cases that sed also runs, with its script; the target is then the fastest of the three.
# At line starts sed differs from qln only where qln's rebuild sees the quote it just wrote
# (after an empty line, and at the end of a text that ends in a line feed): it is noted.
SED_SCRIPTS = {"R14": "s/[a-z]\\{8\\}/X/g", "R16": "s/^/> /"}

# The alternation cases: case, number of words, qln's switch, extra branches, the oracle and
# a short title; the words are inputs.alternation_words.
ALTERNATION_CASES = [
    ("A1", 9, "-r", "", "alt-9", "9 words"),
    ("A2", 100, "-r", "", "alt-100", "100 words"),
    ("A3", 1000, "-r", "", "alt-1000", "1,000 words"),
    ("A4", 10000, "-r", "", "alt-10000", "10,000 words"),
    ("A5", 100, "-ric", "", "alt-100-i", "100 words, ignoring case"),
    ("A6", 100, "-r", "|" + inputs.ALTERNATION_MIX, "alt-100-mix", "100 words and a class run"),
]

# The back-reference and lookahead cases: case, qln's switch, the Perl pattern (perl -0777
# and rg -P take it), a short title.
LOOK_CASES = [
    ("B1", "-r:***:(\\w)\\1", "(\\w)\\1", "a unit and its copy"),
    ("B2", "-r:***:\\w+(?=ing)", "\\w+(?=ing)", "a run before a literal"),
    ("B3", "-r:***:(\\w+)\\s+\\w+\\s+\\1", "(\\w+)\\s+\\w+\\s+\\1", "a word again two on"),
    # Tcl's \b is a backspace: its word end is \y.
    ("B4", "-r:***:\\w+(?!ing)\\y", "\\w+(?!ing)\\b", "a run not before a literal"),
]

# Tcl's word characters (letters, decimal digits, connector punctuation): sd's and rg's own
# \b also counts marks, letter numbers and joiners, so R12's counted peers spell qln's \y out
# with lookarounds.
TCL_WORD = "[\\p{L}\\p{Nd}\\p{Pc}]"
WHOLE_THE = "(?<!%s)the(?!%s)" % (TCL_WORD, TCL_WORD)

# Tcl's own regsub on the whole text, read and written as UTF-8: qln's regex filter with the
# same engine and nothing around it.
TCL_REGSUB = """\
lassign $argv pattern replacement input output
set f [open $input r]
fconfigure $f -encoding utf-8 -translation lf
set text [read $f]
close $f
set text [regsub -all -- $pattern $text $replacement]
set f [open $output w]
fconfigure $f -encoding utf-8 -translation lf
puts -nonewline $f $text
close $f
"""


def digest_of(path):
    return lambda: inputs.file_sha256(path)


def fresh_copy(src, dst):
    """A preparation that gives an in-place tool a new copy of its input."""
    def prepare():
        if os.path.lexists(dst):
            os.unlink(dst)
        shutil.copyfile(src, dst)
        os.sync()
    return prepare


def filter_tool(key, label, argv, src, out, kind="peer", ok=(0,)):
    return Tool(key, label, argv, kind, stdin=src, stdout=out, prepare=os.sync,
                output=digest_of(out), ok_codes=ok)


def inplace_tool(key, label, argv, src, dst, kind="peer", ok=(0,)):
    return Tool(key, label, argv, kind, prepare=fresh_copy(src, dst), output=digest_of(dst),
                ok_codes=ok, result=dst)


def oracle_bytes(make, oracle):
    return lambda: inputs.ORACLES[oracle](make())


class Builder:
    """Makes the cases for one run: the sizes, the work folder and the tools asked for."""

    def __init__(self, sizes, work, tools_ok, qln):
        self.sizes, self.work, self.tools_ok = sizes, work, tools_ok
        self.runs = sizes["runs"]
        self.which = {k: shutil.which(k) if tools_ok(k) else None for k in PEERS}
        self.qln = qln if tools_ok("qln") else None
        size = sizes["main"]
        self.make_main = lambda: inputs.utf8_text(size)
        self.text, self.text_size, self.sums = work.text(
            "text-%d.txt" % size, self.make_main, ["literal", "nocase", "group", "digits"])
        self.mb = "%.1f MB" % (self.text_size / MB)

    def dir(self, cid):
        d = os.path.join(self.work.root, cid)
        os.makedirs(d, exist_ok=True)
        return d

    def cmd(self, key, *rest):
        return [self.which[key], *rest] if self.which[key] else None

    def qcmd(self, *rest):
        return [self.qln, *rest] if self.qln else None

    def p1(self):
        """Literal in place, with cp of the same file as the limit and qln's peak memory."""
        d = self.dir("P1")
        text, run, copy = self.text, os.path.join(d, "run.txt"), os.path.join(d, "copy.txt")
        q = inplace_tool("qln", "qln", self.qcmd("run.txt", "-f:the", "-t:THE"), text, run,
                         "qln")
        sd = inplace_tool("sd", "sd -s", self.cmd("sd", "-s", "the", "THE", "run.txt"), text,
                          run)
        peers = [
            sd,
            inplace_tool("sed", "sed -i", self.cmd("sed", "-i", "s/the/THE/g", "run.txt"), text,
                         run),
            inplace_tool("perl", "perl -pi",
                         self.cmd("perl", "-pi", "-e", "s/the/THE/g", "run.txt"), text, run),
        ]

        def remove_copy():
            if os.path.lexists(copy):
                os.unlink(copy)
            os.sync()
        cp = Tool("cp", "cp", self.cmd("cp", text, "copy.txt"), "limit", prepare=remove_copy,
                  output=digest_of(copy), expected=self.sums["same"])
        c = Case("P1", "literal in place, %s UTF-8, -f:the -t:THE" % self.mb, d,
                 [q] + peers + [cp], self.sums["literal"], self.runs,
                 oracle_bytes(self.make_main, "literal"))
        c.targets.append(Target("P1", "<= 0.6 x fastest of sd, sed -i, perl -pi",
                                time_ratio(q, peers), 0.6))
        c.targets.append(Target("cp", "P1 qln <= 3 x cp of the file", time_ratio(q, [cp]), 3.0))
        size = self.text_size

        def rss():
            if q.peak() is None:
                return None, "no result"
            extra = (", sd %.1f x" % (sd.peak() / size)) if sd.peak() else ""
            return q.peak() / size, "input %s%s" % (self.mb, extra)
        c.targets.append(Target("P7", "qln peak RSS <= 4.5 x input size", rss, 4.5))
        return [c]

    def p2(self):
        """Literal filter, through the default converter and through -encin:UTF-8."""
        d = self.dir("P2")
        out = os.path.join(d, "out.txt")
        q = filter_tool("qln", "qln", self.qcmd("-f:the", "-t:THE"), self.text, out, "qln")
        qe = filter_tool("qln-encin", "qln -encin:UTF-8",
                         self.qcmd("-f:the", "-t:THE", "-encin:UTF-8"), self.text, out,
                         "variant")
        peers = [filter_tool("sed", "sed", self.cmd("sed", "s/the/THE/g"), self.text, out),
                 filter_tool("perl", "perl -pe", self.cmd("perl", "-pe", "s/the/THE/g"),
                             self.text, out),
                 filter_tool("sd", "sd -s", self.cmd("sd", "-s", "the", "THE"), self.text, out)]
        c = Case("P2", "literal filter stdin to stdout, %s" % self.mb, d, [q, qe] + peers,
                 self.sums["literal"], self.runs, oracle_bytes(self.make_main, "literal"))
        c.targets.append(Target("P2", "<= 0.6 x fastest of sed, perl, sd -s", time_ratio(q, peers),
                                0.6))
        c.targets.append(Target("P2", "-encin:UTF-8 over fastest peer", time_ratio(qe, peers),
                                None, info=True))
        c.targets.append(Target("P2", "-encin:UTF-8 over default qln", time_ratio(qe, [q]),
                                None, info=True))
        return [c]

    def p16(self):
        """Filters fed through a pipe, as `cat file | tool` (every tool started the same way, so
        cat's and the shell's share is alike), a literal and a regex against sd."""
        d = self.dir("P16")
        out = os.path.join(d, "out.txt")

        def piped(argv):
            return ["/bin/sh", "-c", 'cat "$0" | "$@"', self.text, *argv] if argv else None

        cases = []
        # The bracket keeps the regex a regex; both give the literal's bytes.
        for sub, qargs, sdargs in (("a", ["-f:the", "-t:THE"], ["-s", "the", "THE"]),
                                   ("b", ["-r:[t]he", "-t:THE"], ["[t]he", "THE"])):
            q = filter_tool("qln", "cat | qln " + " ".join(qargs), piped(self.qcmd(*qargs)),
                            None, out, "qln")
            sd = filter_tool("sd", "cat | sd " + " ".join(sdargs),
                             piped(self.cmd("sd", *sdargs)), None, out)
            c = Case("P16" + sub, "%s through a pipe, %s" % (
                "literal" if sub == "a" else "regex", self.mb), d, [q, sd],
                self.sums["literal"], self.runs, oracle_bytes(self.make_main, "literal"))
            c.targets.append(Target("P16", "<= 0.5 x cat | sd", time_ratio(q, [sd]), 0.5))
            cases.append(c)
        return cases

    def p3(self):
        """Case-insensitive literal filter."""
        d = self.dir("P3")
        out = os.path.join(d, "out.txt")
        q = filter_tool("qln", "qln -fic", self.qcmd("-fic:the", "-t:THE"), self.text, out,
                        "qln")
        peers = [filter_tool("sed", "sed s///gI", self.cmd("sed", "s/the/THE/gI"), self.text,
                             out),
                 filter_tool("sd", "sd -f i", self.cmd("sd", "-f", "i", "the", "THE"),
                             self.text, out)]
        c = Case("P3", "case-insensitive literal filter, %s" % self.mb, d, [q] + peers,
                 self.sums["nocase"], self.runs, oracle_bytes(self.make_main, "nocase"))
        c.targets.append(Target("P3", "<= 0.6 x fastest of sed, sd", time_ratio(q, peers), 0.6))
        return [c]

    def p4(self, which):
        """Regular expressions: one with a group reference, one with a class and none."""
        script = os.path.join(self.work.root, "regsub.tcl")
        with open(script, "w") as f:
            f.write(TCL_REGSUB)
        cases = []
        for cid, pattern, qrep, sedrep, perlrep, oracle in (
                ("P4a", "(th)e", "\\1E", "\\1E", "${1}E", "group"),
                ("P4b", "[[:digit:]]+", "N", "N", "N", "digits")):
            if not which(cid):
                continue
            d = self.dir(cid)
            out = os.path.join(d, "out.txt")
            text = self.text
            q = filter_tool("qln", "qln -r", self.qcmd("-r:" + pattern, "-t:" + qrep), text,
                            out, "qln")
            peers = [
                filter_tool("sed", "sed -E",
                            self.cmd("sed", "-E", "s/%s/%s/g" % (pattern, sedrep)), text, out),
                filter_tool("sd", "sd", self.cmd("sd", pattern, perlrep), text, out),
                filter_tool("perl", "perl -pe",
                            self.cmd("perl", "-pe", "s/%s/%s/g" % (pattern, perlrep)), text,
                            out),
            ]
            tcl = Tool("tclsh", "tclsh regsub -all",
                       self.cmd("tclsh", script, pattern, sedrep, text, out), prepare=os.sync,
                       output=digest_of(out))
            c = Case(cid, "regex %s -> %s filter, %s" % (pattern, qrep, self.mb), d,
                     [q] + peers + [tcl], self.sums[oracle], self.runs,
                     oracle_bytes(self.make_main, oracle))
            c.targets.append(Target(cid, "<= 1.0 x fastest of sed -E, sd, perl",
                                    time_ratio(q, peers), 1.0))
            c.targets.append(Target(cid, "<= 0.7 x tclsh regsub -all", time_ratio(q, [tcl]),
                                    0.7))
            cases.append(c)
        return cases

    def regex_suite(self, which):
        """The regex suite on the main text (R13 on 1 MB): qln against sd and rg, the
        back-reference also against sed -E and perl, each pattern's output checked."""
        wanted = [c for c in REGEX_CASES if which(c[0])]
        if not wanted:
            return []
        small = MB
        make_small = lambda: inputs.utf8_text(small)  # noqa: E731
        small_text, small_size, _ = self.work.text("text-%d.txt" % small, make_small, [])
        names = ["regex-" + c[0] for c in wanted]
        big_sums = self.work.digests("text-%d.txt" % self.sizes["main"], self.text,
                                     [n for n in names if n != "regex-R13"])
        small_sums = self.work.digests("text-%d.txt" % small, small_text,
                                       [n for n in names if n == "regex-R13"])
        cases, qlns, sds = [], [], []
        for cid, switches, pattern, rep, title in wanted:
            d = self.dir(cid)
            out = os.path.join(d, "out.txt")
            backref = cid == "R13"
            text, make = (small_text, make_small) if backref else (self.text, self.make_main)
            mb = "%.1f MB" % ((small_size if backref else self.text_size) / MB)
            icase = ["-i"] if cid == "R4" else []
            sd_flags = ["-f", "i"] if cid == "R4" else []
            q = filter_tool("qln", "qln " + " ".join(switches), self.qcmd(*switches), text, out,
                            "qln")
            sd = filter_tool("sd", "sd", self.cmd("sd", *sd_flags, pattern, rep), text, out)
            rg_flags = ["-P", "-U"] if backref else []
            # rg ends with 1 when nothing matched, like qln.
            rg = filter_tool("rg", "rg --passthru" + (" -P -U" if backref else ""),
                             self.cmd("rg", "--passthru", "-N", "--no-config", *rg_flags,
                                      *icase, "-e", pattern, "-r", rep), text, out, ok=(0, 1))
            peers, counted = [sd, rg], [sd, rg]
            if cid in SED_SCRIPTS:
                peers.append(filter_tool("sed", "sed", self.cmd("sed", SED_SCRIPTS[cid]), text,
                                         out))
                counted = list(peers)
            if cid == "R12":
                exact = [
                    filter_tool("rg-exact", "rg --passthru -P (qln's \\y)",
                                self.cmd("rg", "--passthru", "-N", "--no-config", "-P", "-e",
                                         WHOLE_THE, "-r", rep), text, out, ok=(0, 1)),
                    filter_tool("perl", "perl -pe (qln's \\y)",
                                self.cmd("perl", "-CSD", "-pe", "s/%s/%s/g" % (WHOLE_THE, rep)),
                                text, out)]
                peers, counted = peers + exact, exact
            if backref:
                peers += [filter_tool("sed", "sed -z -E",
                                      self.cmd("sed", "-z", "-E", "s/(\\w+)\\s+\\1/\\1/g"),
                                      text, out),
                          filter_tool("perl", "perl -0777",
                                      self.cmd("perl", "-CSD", "-0777", "-pe",
                                               "s/(\\w+)\\s+\\1/$1/g"), text, out)]
            q.ok_codes = (0, 1)
            sums = small_sums if backref else big_sums
            c = Case(cid, "regex %s (%s), %s" % (switches[0], title, mb), d, [q] + peers,
                     sums["regex-" + cid], self.runs,
                     oracle_bytes(make, "regex-" + cid))
            c.targets.append(Target(cid, ("<= 1.0 x faster of " if len(counted) == 2 else
                                          "<= 1.0 x fastest of ") +
                                    ", ".join(t.label for t in counted),
                                    time_ratio(q, counted), 1.0))
            if backref:
                c.targets.append(Target(cid, "<= 1.0 x sed -E", time_ratio(q, peers[2:3]), 1.0))
            size = small_size if backref else self.text_size
            c.targets.append(Target(cid, "qln peak RSS <= 2 x input size",
                                    lambda q=q, size=size: (None, "no result") if q.peak() is None
                                    else (q.peak() / size, "input %.1f MB" % (size / MB)),
                                    2.0))
            cases.append(c)
            # The mean is over sd's answers to the same question as qln's.
            if sd in counted:
                qlns.append(q)
                sds.append(sd)

        @timed
        def geomean():
            # sd has no back-references: the mean is over the patterns both ran, and sd
            # answered right.
            pairs = [(q.median(), s.median()) for q, s in zip(qlns, sds)
                     if q.median() and s.median() and not s.wrong]
            if not pairs:
                return None, "no result"
            g = math.exp(sum(math.log(a / b) for a, b in pairs) / len(pairs))
            return g, "%d of %d patterns" % (len(pairs), len(qlns))
        cases[-1].targets.append(Target("R", "geometric mean over the suite <= 0.6 x sd",
                                        geomean, 0.6))
        return cases

    def alternations(self, which):
        """Choices of many words on the main text: qln against sd and rg, by wall time and
        by CPU time."""
        wanted = [c for c in ALTERNATION_CASES if which(c[0])]
        if not wanted:
            return []
        sums = self.work.digests("text-%d.txt" % self.sizes["main"], self.text,
                                 [c[4] for c in wanted])
        cases = []
        for cid, count, switch, extra, oracle, title in wanted:
            d = self.dir(cid)
            out = os.path.join(d, "out.txt")
            pattern = "|".join(inputs.alternation_words(count)) + extra
            icase = switch == "-ric"
            q = filter_tool("qln", "qln %s:<%s>" % (switch, title), self.qcmd(
                switch + ":" + pattern, "-t:X"), self.text, out, "qln")
            q.ok_codes = (0, 1)
            sd = filter_tool("sd", "sd" + (" -f i" if icase else ""), self.cmd(
                "sd", *(["-f", "i"] if icase else []), pattern, "X"), self.text, out)
            rg = filter_tool("rg", "rg --passthru" + (" -i" if icase else ""), self.cmd(
                "rg", "--passthru", "-N", "--no-config", *(["-i"] if icase else []), "-e",
                pattern, "-r", "X"), self.text, out, ok=(0, 1))
            c = Case(cid, "alternation of %s, %s" % (title, self.mb), d, [q, sd, rg],
                     sums[oracle], self.runs, oracle_bytes(self.make_main, oracle))
            c.targets.append(Target(cid, "<= 1.0 x faster of sd, rg", time_ratio(q, [sd, rg]),
                                    1.0))
            cases.append(c)
        return cases

    def lookarounds(self, which):
        """A back-reference and a lookahead on the main text: qln against perl -0777 and rg -P."""
        wanted = [c for c in LOOK_CASES if which(c[0])]
        if not wanted:
            return []
        sums = self.work.digests("text-%d.txt" % self.sizes["main"], self.text,
                                 ["look-" + c[0] for c in wanted])
        cases = []
        for cid, switch, pattern, title in wanted:
            d = self.dir(cid)
            out = os.path.join(d, "out.txt")
            q = filter_tool("qln", "qln " + switch, self.qcmd(switch, "-t:X"), self.text, out,
                            "qln")
            q.ok_codes = (0, 1)
            perl = filter_tool("perl", "perl -0777", self.cmd(
                "perl", "-CSD", "-0777", "-pe", "s/%s/X/g" % pattern), self.text, out)
            rg = filter_tool("rg", "rg --passthru -P", self.cmd(
                "rg", "--passthru", "-N", "--no-config", "-P", "-e", pattern, "-r", "X"),
                self.text, out, ok=(0, 1))
            c = Case(cid, "%s (%s), %s" % (switch, title, self.mb), d, [q, perl, rg],
                     sums["look-" + cid], self.runs,
                     oracle_bytes(self.make_main, "look-" + cid))
            c.targets.append(Target(cid, "<= 1.0 x perl -0777", time_ratio(q, [perl]), 1.0))
            cases.append(c)
        return cases

    def p5(self):
        """Conversion of GBK to UTF-8, to standard output and in place."""
        d = self.dir("P5")
        size = self.sizes["gbk"]
        gbk, gbk_size, utf8_sum = self.work.gbk("gbk-%d.txt" % size, size)
        link = os.path.join(d, "gbk.txt")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(gbk, link)
        out, run = os.path.join(d, "out.txt"), os.path.join(d, "run.txt")
        conv = ["-any", "-encin:GBK", "-encout:UTF-8"]
        # -any without -t counts no replacement, so qln may end with 1 here.
        q = Tool("qln", "qln -any -stdout", self.qcmd("gbk.txt", *conv, "-stdout"), "qln",
                 stdout=out, prepare=os.sync, output=digest_of(out), ok_codes=(0, 1))
        qi = inplace_tool("qln-inplace", "qln -any in place", self.qcmd("run.txt", *conv), gbk,
                          run, "variant", ok=(0, 1))
        peers = [Tool(key, key, self.cmd(key, "-f", "GBK", "-t", "UTF-8", "gbk.txt"),
                      stdout=out, prepare=os.sync, output=digest_of(out))
                 for key in ("iconv", "uconv")]
        c = Case("P5", "conversion -any GBK to UTF-8, %.1f MB GBK" % (gbk_size / MB), d,
                 [q, qi] + peers, utf8_sum, self.runs, lambda: inputs.gbk_text(size)[1])
        c.targets.append(Target("P5", "<= 0.5 x fastest of iconv, uconv", time_ratio(q, peers),
                                0.5))
        c.targets.append(Target("P5", "in place over fastest peer", time_ratio(qi, peers), None,
                                info=True))
        return [c]

    def p12(self):
        """Conversion of UTF-8 to ISO-8859-1 (a single-byte page), standard input to output."""
        d = self.dir("P12")
        size = self.sizes["main"]
        make = lambda: inputs.latin1_text(size)  # noqa: E731
        text, real, sums = self.work.text("latin1-%d.txt" % size, make, ["latin1"])
        out = os.path.join(d, "out.txt")
        # Not every UTF-8 text fits the page, so qln asks for -force.
        q = filter_tool("qln", "qln -any -force",
                        self.qcmd("-any", "-force", "-encin:UTF-8", "-encout:ISO-8859-1"), text,
                        out, "qln", ok=(0, 1))
        peers = [filter_tool(key, key, self.cmd(key, "-f", "UTF-8", "-t", "ISO-8859-1"), text,
                             out) for key in ("iconv", "uconv")]
        c = Case("P12", "conversion -any UTF-8 to ISO-8859-1, %.1f MB" % (real / MB), d,
                 [q] + peers, sums["latin1"], self.runs, oracle_bytes(make, "latin1"))
        c.targets.append(Target("P12", "<= 0.5 x fastest of iconv, uconv", time_ratio(q, peers),
                                0.5))
        return [c]

    def tree_case(self, cid):
        """The many-files tree of a case in the case's folder, copied anew from its template by
        `fresh_tree()` (before every run of a tool made by `tool`, whose output is the tree's
        digest)."""
        s = self.sizes
        dims = (s["folders"], s["per_folder"], s["file_size"], s["every"])
        template, tree_sum, names = self.work.tree("tree-%d-%d-%d-%d" % dims, dims)
        root = os.path.join(self.dir(cid), "tree")

        def fresh_tree():
            if os.path.exists(root):
                shutil.rmtree(root)
            subprocess.run(["cp", "-a", template, root], check=True)
            os.sync()

        def tool(key, label, argv, kind="peer"):
            return Tool(key, label, argv, kind, prepare=fresh_tree,
                        output=lambda: inputs.tree_digest(root))
        return types.SimpleNamespace(dims=dims, tree_sum=tree_sum, names=names, root=root,
                                     fresh_tree=fresh_tree, tool=tool)

    def p6(self):
        """Many small files in a tree, one in ten with a match; a fresh tree for every run."""
        d, t = self.dir("P6"), self.tree_case("P6")
        dims, tree_sum, names, root = t.dims, t.tree_sum, t.names, t.root
        fresh_tree, tree_tool = t.fresh_tree, t.tool
        mark, grown = inputs.MARKER.decode(), inputs.MARKER_GROWN.decode()
        sed = self.which["sed"]
        q = tree_tool("qln", "qln -s", self.qcmd("*.txt", "-s", "-f:" + mark, "-t:" + grown),
                      "qln")
        peers = [
            tree_tool("find", "find -exec sed -i +",
                      self.cmd("find", ".", "-type", "f", "-name", "*.txt", "-exec", sed, "-i",
                               "s/%s/%s/g" % (mark, grown), "{}", "+") if sed else None),
            tree_tool("sd", "sd -s (file list)", self.cmd("sd", "-s", mark, grown, *names)),
            tree_tool("rpl", "rpl -R", self.cmd("rpl", "-R", "-F", "-q", "--encoding", "UTF-8",
                                                "-x", "*.txt", mark, grown, ".")),
        ]
        fresh_tree()
        c = Case("P6", "%d files of %d B in %d folders, -s, 1 in %d matches" %
                 (len(names), dims[2], dims[0], dims[3]), root, [q] + peers, tree_sum,
                 self.runs)
        c.err = os.path.join(d, "stderr.txt")  # not inside the tree that is checked
        c.targets.append(Target("P6", "<= 0.5 x fastest of find+sed, sd, rpl",
                                time_ratio(q, peers), 0.5))
        return [c]

    def p14(self):
        """P6's tree on all cores against the search-then-replace pipeline of two peers, and
        against qln on one core."""
        d, t = self.dir("P14"), self.tree_case("P14")
        dims, tree_sum, names, root = t.dims, t.tree_sum, t.names, t.root
        fresh_tree, tree_tool = t.fresh_tree, t.tool
        mark, grown = inputs.MARKER.decode(), inputs.MARKER_GROWN.decode()
        args = ("*.txt", "-s", "-f:" + mark, "-t:" + grown)
        q = tree_tool("qln", "qln -s (all cores)", self.qcmd(*args), "qln")
        serial = tree_tool("qln-j1", "qln -s -j:1", self.qcmd(*args, "-j:1"), "variant")
        both = self.which["rg"] and self.which["sd"]
        pipe = tree_tool("rg", "rg -l | xargs sd",
                         ["/bin/sh", "-c", "%s -l -0 -F -e '%s' | xargs -0 -r %s -s '%s' '%s'" %
                          (self.which["rg"], mark, self.which["sd"], mark, grown)]
                         if both else None)
        fresh_tree()
        c = Case("P14", "%d files of %d B, -s on %d cores" % (len(names), dims[2],
                                                              os.cpu_count() or 1),
                 root, [q, serial, pipe], tree_sum, self.runs)
        c.err = os.path.join(d, "stderr.txt")
        c.targets.append(Target("P14", "<= 0.3 x rg -l | xargs sd", time_ratio(q, [pipe]), 0.3))
        c.targets.append(Target("P14", "all cores / -j:1", time_ratio(q, [serial]), None,
                                info=True))
        return [c]

    def p15(self):
        """One large input on four cores against the same run on one (-j:1), both held to the
        same four cores: literal and line-bounded regex work, each output checked."""
        size = self.sizes["scale"][-1]
        name = "text-%d.txt" % size
        path, real, sums = self.work.text(name, lambda: inputs.utf8_text(size), ["literal"])
        sums.update(self.work.digests(name, path, ["group", "regex-R11"]))
        cores = sorted(os.sched_getaffinity(0))[:4]
        taskset = shutil.which("taskset")
        pin = [taskset, "-c", ",".join(str(c) for c in cores)] if taskset else []
        cases = []
        for cid, switches, oracle in (("P15a", ["-f:the", "-t:THE"], "literal"),
                                      ("P15b", ["-r:(th)e", "-t:\\1E"], "group"),
                                      ("P15c", ["-r:\\w+ing", "-t:X"], "regex-R11")):
            d = self.dir(cid)
            out = os.path.join(d, "out.txt")
            argv = self.qcmd(*switches)
            q = filter_tool("qln", "qln on %d cores" % len(cores),
                            pin + argv if argv and pin else None, path, out, "qln")
            serial = filter_tool("qln-j1", "qln -j:1", pin + argv + ["-j:1"]
                                 if argv and pin else None, path, out, "variant")
            c = Case(cid, "%s on %.1f MB, %d cores against one" % (switches[0], real / MB,
                                                                  len(cores)),
                     d, [q, serial], sums[oracle], self.runs,
                     oracle_bytes(lambda: inputs.utf8_text(size), oracle))
            c.targets.append(Target(cid, ">= 2.5 x faster than -j:1 (ratio <= 0.4)",
                                    time_ratio(q, [serial]), 0.4, info=len(cores) < 4))
            cases.append(c)
        return cases

    def p8(self):
        """A tiny job, all start-up."""
        d = self.dir("P8")
        out = os.path.join(d, "out.txt")

        def tiny(key, label, argv, kind):
            return Tool(key, label, argv, kind, stdin_bytes=b"hello\n", stdout=out,
                        output=digest_of(out))
        q = tiny("qln", "qln", self.qcmd("-f:l", "-t:L"), "qln")
        sed = tiny("sed", "sed", self.cmd("sed", "s/l/L/g"), "peer")
        c = Case("P8", "tiny job: echo hello | ... -f:l -t:L", d, [q, sed],
                 inputs.sha256(b"heLLo\n"), self.runs * self.sizes["tiny_factor"])
        c.targets.append(Target("P8", "<= 2 x sed", time_ratio(q, [sed]), 2.0))
        return [c]

    def p9(self):
        """P1's qln at three sizes: the time per MB should not grow with the size."""
        d = self.dir("P9")
        tools = []
        for size in self.sizes["scale"]:
            path, real, sums = self.work.text(
                "text-%d.txt" % size, lambda size=size: inputs.utf8_text(size), ["literal"])
            run = "run-%d.txt" % size
            t = inplace_tool("qln-%d" % size, "qln %.1f MB" % (real / MB),
                             self.qcmd(run, "-f:the", "-t:THE"), path, os.path.join(d, run),
                             "qln" if size == self.sizes["main"] else "variant")
            t.size, t.expected = real, sums["literal"]
            tools.append(t)
        c = Case("P9", "scaling of P1's qln", d, tools, None, self.runs)

        @timed
        def per_mb():
            per = [t.median() / t.size for t in tools if t.median() is not None]
            if len(per) < len(tools):
                return None, "no result"
            return max(per) / min(per), "ms/MB " + ", ".join("%.2f" % (p * MB * 1000)
                                                             for p in per)
        c.targets.append(Target("P9", "time per MB: max <= 1.2 x min", per_mb, 1.2))
        return [c]

    def p10(self):
        """-noexp with many length-changing matches against the default form."""
        d = self.dir("P10")
        size, marks = self.sizes["main"], self.sizes["marks"]
        make = lambda: inputs.marked_text(size, marks)  # noqa: E731
        path, real, sums = self.work.text("marked-%d-%d.txt" % (size, marks), make, ["marker"])
        run = os.path.join(d, "run.txt")
        find, rep = "-f:" + inputs.MARKER.decode(), "-t:" + inputs.MARKER_GROWN.decode()
        qn = inplace_tool("qln-noexp", "qln -noexp", self.qcmd("run.txt", find, rep, "-noexp"),
                          path, run, "qln")
        qd = inplace_tool("qln", "qln (default form)", self.qcmd("run.txt", find, rep), path,
                          run, "variant")
        c = Case("P10", "-noexp literal, %d growing matches, %.1f MB" % (marks, real / MB), d,
                 [qn, qd], sums["marker"], self.runs, oracle_bytes(make, "marker"))
        c.targets.append(Target("P10", "-noexp <= 1.5 x default form", time_ratio(qn, [qd]),
                                1.5))
        return [c]

    def p11(self):
        """-preview of P1's run (most lines change) against the run itself."""
        d = self.dir("P11")
        text, run = self.text, os.path.join(d, "run.txt")
        args = ("run.txt", "-f:the", "-t:THE")
        real = inplace_tool("qln-real", "qln in place", self.qcmd(*args), text, run, "variant")
        # The preview must leave the file as it was; its diff goes to a file of its own.
        preview = Tool("qln", "qln -preview > diff", self.qcmd(*args, "-preview"), "qln",
                       stdout=os.path.join(d, "diff.txt"), prepare=fresh_copy(text, run),
                       output=digest_of(run), result=run, expected=self.sums["same"])
        c = Case("P11", "-preview of P1, %s UTF-8" % self.mb, d, [preview, real],
                 self.sums["literal"], self.runs, oracle_bytes(self.make_main, "literal"))
        c.targets.append(Target("P11", "-preview <= 2 x the real run", time_ratio(preview, [real]),
                                2.0))
        return [c]

    def p13(self):
        """What the rewrite's journal costs: P1 in place, with -sync, and to standard output."""
        d = self.dir("P13")
        text, run, out = self.text, os.path.join(d, "run.txt"), os.path.join(d, "out.txt")
        args = ("run.txt", "-f:the", "-t:THE")
        real = inplace_tool("qln", "qln in place", self.qcmd(*args), text, run, "qln")
        synced = inplace_tool("qln-sync", "qln -sync in place", self.qcmd(*args, "-sync"), text,
                              run, "variant")
        # The same work without a rewrite (no journal): the file is read and left alone.
        plain = Tool("qln-stdout", "qln -stdout > out", self.qcmd(*args, "-stdout"), "variant",
                     stdout=out, prepare=fresh_copy(text, run), output=digest_of(out))
        c = Case("P13", "journal cost on P1, %s UTF-8" % self.mb, d, [real, synced, plain],
                 self.sums["literal"], self.runs, oracle_bytes(self.make_main, "literal"))
        c.targets.append(Target("P13", "in place over -stdout > out", time_ratio(real, [plain]),
                                None))
        c.targets.append(Target("P13", "-sync over in place", time_ratio(synced, [real]), None))
        return [c]


def build_cases(selected, sizes, work, tools_ok, qln):
    """The cases whose id `selected` accepts, in table order."""
    b = Builder(sizes, work, tools_ok, qln)
    cases = []
    for cid, make in (("P1", b.p1), ("P2", b.p2), ("P3", b.p3),
                      ("P4", lambda: b.p4(lambda c: selected(c) or selected("P4"))),
                      ("R", lambda: b.regex_suite(lambda c: selected(c) or selected("R"))),
                      ("A", lambda: b.alternations(lambda c: selected(c) or selected("A"))),
                      ("B", lambda: b.lookarounds(lambda c: selected(c) or selected("B"))),
                      ("P5", b.p5), ("P12", b.p12), ("P6", b.p6), ("P8", b.p8), ("P9", b.p9),
                      ("P10", b.p10), ("P11", b.p11), ("P13", b.p13),
                      ("P14", b.p14), ("P15", b.p15), ("P16", b.p16)):
        if (selected(cid) or (cid == "P4" and (selected("P4a") or selected("P4b"))) or
                (cid == "P15" and any(selected("P15" + k) for k in "abc")) or
                (cid == "P16" and any(selected("P16" + k) for k in "ab")) or
                (cid == "R" and any(selected(c[0]) for c in REGEX_CASES)) or
                (cid == "A" and any(selected(c[0]) for c in ALTERNATION_CASES)) or
                (cid == "B" and any(selected(c[0]) for c in LOOK_CASES))):
            cases += make()
    for c in cases:
        for t in c.tools:
            if t.missing and not tools_ok(t.key.split("-")[0]):
                t.why_missing = "skipped"
    return cases
