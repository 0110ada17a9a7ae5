"""Running and measuring the benchmark's tools, its inputs on disk, and its targets.

Every tool is started through launch.c, which times it and reads its peak RSS with wait4; the
inputs of bench/inputs.py are written once into the work folder and reused while unchanged.
"""

import os
import shutil
import statistics
import subprocess
import sys

import inputs

# ----------------------------------------------------------------------------------------------
# Running one tool

# When set (bench/run --cpu), medians, ratios and targets use CPU time (user and system)
# instead of wall time: steadier on a machine that others load.
BY_CPU = False


def build_launcher(work_root):
    """The small C program that starts each tool and measures it (see launch.c); built once
    into the work folder."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch.c")
    exe = os.path.join(work_root, "launch")
    if os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(src):
        return exe
    cc = next((c for c in ("cc", "gcc", "clang") if shutil.which(c)), None)
    if cc is None:
        sys.exit("bench: a C compiler is needed to build the launcher (apt-get install gcc)")
    subprocess.run([cc, "-O2", "-o", exe, src], check=True)
    return exe


def spawn(launcher, argv, env, cwd, stdin_path=None, stdin_bytes=None, stdout_path=None,
          stderr_path=None):
    """Runs argv once through the launcher; returns (wall seconds, peak RSS in bytes, exit
    code). Only the tool's own life is timed, by the launcher."""
    report = os.path.join(os.path.dirname(stderr_path), "launch-report.txt")
    fds = []
    try:
        if stdin_bytes is not None:
            r, w = os.pipe()
            os.write(w, stdin_bytes)
            os.close(w)
            fds.append(r)
        else:
            fds.append(os.open(stdin_path or os.devnull, os.O_RDONLY))
        if stdout_path:
            if os.path.lexists(stdout_path):
                os.unlink(stdout_path)
            fds.append(os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
        else:
            fds.append(os.open(os.devnull, os.O_WRONLY))
        fds.append(os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
        actions = [(os.POSIX_SPAWN_DUP2, fd, i) for i, fd in enumerate(fds)]
        here = os.getcwd()
        os.chdir(cwd)
        try:
            pid = os.posix_spawn(launcher, [launcher, report, *argv], env, file_actions=actions)
            _, status, _ = os.wait4(pid, 0)
        finally:
            os.chdir(here)
    finally:
        for fd in fds:
            os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        with open(stderr_path, "rb") as f:
            text = f.read(500).decode("utf-8", "replace")
        raise SystemExit("bench: the launcher failed for %s: %s" % (argv[0], text))
    with open(report) as f:
        ns, rss_kib, code, cpu_ns = (int(v) for v in f.read().split())
    return ns / 1e9, rss_kib * 1024, code, cpu_ns / 1e9


class Tool:
    """One command of a case. `kind` is "qln" (the measured form), "variant" (another qln form,
    for information or a target of its own), "peer" or "limit" (cp)."""

    def __init__(self, key, label, argv, kind="peer", stdin=None, stdin_bytes=None,
                 stdout=None, prepare=None, output=None, ok_codes=(0,), result=None,
                 expected=None):
        self.key, self.label, self.argv, self.kind = key, label, argv, kind
        # The file that holds the output (kept when it is wrong) and, when it is not the
        # case's, the digest it must have.
        self.result, self.expected = result or stdout, expected
        self.stdin, self.stdin_bytes, self.stdout = stdin, stdin_bytes, stdout
        self.prepare, self.output, self.ok_codes = prepare, output, ok_codes
        self.walls, self.cpus, self.rss, self.digests = [], [], [], set()
        self.failure = None
        # A peer whose output differed: shown, never a target's reference.
        self.wrong = False
        self.missing = argv is None
        self.why_missing = "not installed"

    @property
    def is_qln(self):
        return self.kind in ("qln", "variant")

    def median(self):
        times = self.cpus if BY_CPU else self.walls
        return statistics.median(times) if times else None

    def median_wall(self):
        return statistics.median(self.walls) if self.walls else None

    def median_cpu(self):
        return statistics.median(self.cpus) if self.cpus else None

    def peak(self):
        return max(self.rss) if self.rss else None


class Case:
    """Tools that do the same work in `cwd`, run `runs` rounds; `expected` is the digest their
    output must have and `expected_bytes` makes those bytes again to show a difference."""

    def __init__(self, cid, title, cwd, tools, expected, runs, expected_bytes=None):
        self.cid, self.title, self.cwd, self.tools = cid, title, cwd, tools
        self.expected, self.runs, self.targets = expected, runs, []
        self.expected_bytes = expected_bytes
        self.err = os.path.join(cwd, "stderr.txt")
        self.mismatch = []


def run_case(case, env, launcher, log):
    tools = [t for t in case.tools if not t.missing]
    err = case.err
    for r in range(case.runs):
        # Rotate the order each round so no tool always follows the same one.
        order = tools[r % len(tools):] + tools[: r % len(tools)] if tools else []
        for tool in order:
            if tool.failure:
                continue
            if tool.prepare:
                tool.prepare()
            wall, rss, code, cpu = spawn(launcher, tool.argv, env, case.cwd, tool.stdin,
                                         tool.stdin_bytes, tool.stdout, err)
            if code not in tool.ok_codes:
                with open(err, "rb") as f:
                    text = f.read(2000).decode("utf-8", "replace").strip()
                tool.failure = "exit %d%s" % (code, (": " + text.splitlines()[0]) if text else "")
                log("  %s %s failed: %s" % (case.cid, tool.label, tool.failure))
                continue
            tool.walls.append(wall)
            tool.cpus.append(cpu)
            tool.rss.append(rss)
            digest = tool.output()
            if digest != (tool.expected or case.expected) and digest not in tool.digests:
                keep = ""
                if tool.is_qln and tool.result:
                    keep = os.path.join(os.path.dirname(case.err), "mismatch-%s.out" % tool.key)
                    shutil.copyfile(tool.result, keep)
                case.mismatch.append((tool, keep))
                tool.wrong = True
            tool.digests.add(digest)
        log("  %s round %d/%d done" % (case.cid, r + 1, case.runs))


def first_difference(a, b):
    """Offset of the first byte where `a` and `b` differ (the shorter length when one is a
    prefix of the other)."""
    n, step, i = min(len(a), len(b)), 1 << 16, 0
    while i < n and a[i:i + step] == b[i:i + step]:
        i += step
    while i < n and a[i] == b[i]:
        i += 1
    return min(i, n)


# ----------------------------------------------------------------------------------------------
# Inputs, made once per size and kept in the work folder

class Work:
    def __init__(self, root, log):
        self.root, self.log = root, log
        os.makedirs(root, exist_ok=True)
        self.stamp_dir = os.path.join(root, "inputs")
        os.makedirs(self.stamp_dir, exist_ok=True)

    def _stamp(self, name):
        return os.path.join(self.stamp_dir, name + ".stamp")

    def _cached(self, name, path):
        try:
            with open(self._stamp(name)) as f:
                version, *values = f.read().split()
            if int(version) == inputs.GENERATOR_VERSION and os.path.exists(path):
                return values
        except (OSError, ValueError):
            pass
        return None

    def _store(self, name, values):
        with open(self._stamp(name), "w") as f:
            f.write(" ".join([str(inputs.GENERATOR_VERSION)] + values))

    def text(self, name, make, oracles):
        """(path, size, {oracle name: digest of its result}) of an input file."""
        path = os.path.join(self.stamp_dir, name)
        values = self._cached(name, path)
        if values is None:
            self.log("  making %s" % name)
            data = make()
            with open(path, "wb") as f:
                f.write(data)
            values = [inputs.sha256(data)] + [inputs.sha256(inputs.ORACLES[o](data))
                                              for o in oracles]
            self._store(name, values)
        return path, os.path.getsize(path), dict(zip(["same"] + oracles, values))

    def digests(self, name, path, oracles):
        """{oracle name: digest of its result} for more oracles of an input made by `text`,
        kept beside its own."""
        key = name + ".more"
        values = self._cached(key, path)
        if values is None or len(values) != len(oracles):
            self.log("  computing results for %s" % name)
            with open(path, "rb") as f:
                data = f.read()
            values = [inputs.sha256(inputs.ORACLES[o](data)) for o in oracles]
            self._store(key, values)
        return dict(zip(oracles, values))

    def gbk(self, name, size):
        path = os.path.join(self.stamp_dir, name)
        values = self._cached(name, path)
        if values is None:
            self.log("  making %s" % name)
            gbk, utf8 = inputs.gbk_text(size)
            with open(path, "wb") as f:
                f.write(gbk)
            values = [inputs.sha256(utf8)]
            self._store(name, values)
        return path, os.path.getsize(path), values[0]

    def tree(self, name, files_args):
        """(root, digest the tree has after the marker's replacement, relative file names)."""
        root = os.path.join(self.stamp_dir, name)
        values = self._cached(name, root)
        if values is None:
            self.log("  making %s" % name)
            files = inputs.tree_files(*files_args)
            if os.path.exists(root):
                shutil.rmtree(root)
            inputs.make_tree(root, files)
            grown = [(r, c.replace(inputs.MARKER, inputs.MARKER_GROWN)) for r, c in files]
            values = [inputs.files_digest(grown)]
            self._store(name, values)
        names = sorted(os.path.relpath(os.path.join(d, f), root)
                       for d, _, fs in os.walk(root) for f in fs)
        return root, values[0], names


# ----------------------------------------------------------------------------------------------
# Targets

class Target:
    """Median of `main` over the fastest of `refs` (or another measure) at most `factor`."""

    def __init__(self, cid, label, measure, factor, info=False):
        self.cid, self.label, self.measure, self.factor, self.info = (cid, label, measure,
                                                                      factor, info)

    def evaluate(self):
        ratio, detail = self.measure()
        if ratio is None:
            return None, detail, "n/a"
        if self.info or self.factor is None:
            return ratio, detail, "info"
        return ratio, detail, "yes" if ratio <= self.factor else "NO"

    def ratio_by(self, cpu):
        """The ratio by CPU or by wall time, whatever the run judges by; a measure that is not
        a time has only its one value, shown with wall times."""
        global BY_CPU
        if not getattr(self.measure, "timed", False):
            return None if cpu else self.measure()[0]
        judged = BY_CPU
        BY_CPU = cpu
        try:
            return self.measure()[0]
        finally:
            BY_CPU = judged


def fastest(tools):
    done = [t for t in tools if t.median() is not None and not t.wrong]
    return min(done, key=lambda t: t.median()) if done else None


def timed(measure):
    """Marks a measure whose ratio is one of times, so that it has a CPU-time form too."""
    measure.timed = True
    return measure


def time_ratio(main, refs):
    @timed
    def measure():
        best = fastest(refs)
        wrong = [t.label for t in refs if t.wrong]
        unsound = "; not counted, wrong output: " + ", ".join(wrong) if wrong else ""
        if main.median() is None or best is None:
            return None, "no result" + unsound
        return main.median() / best.median(), best.label + unsound
    return measure
