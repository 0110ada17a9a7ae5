#!/usr/bin/env python3
"""Shipping qln: `make install`/`make uninstall` into temporary trees, the Debian
package built from the binary under test, the qln(1) page rendered by groff and
man, and the bash completion function driven by bash with the variables that bash
itself sets when the user presses TAB."""

import gzip
import io
import os
import re
import shlex
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
QLN = Path(os.environ["QLN"]).resolve()
MAN_PAGE = ROOT / "man" / "qln.1"
COMPLETION = ROOT / "completion" / "qln.bash"

# Every switch of the help screen, then the newer ones; those that take a value end in ":".
SWITCHES = [
    "f:", "fic:", "r:", "ric:", "rnnl:", "rnnlic:", "any", "t:", "tu:", "tl:",
    "encin:", "encout:", "encarg:", "unisign", "listenc", "listcmp", "force",
    "s", "exp", "noexp", "stdio", "stdout", "frc", "trc", "h", "?",
    "binary", "files:", "files0:", "ignore", "exclude:",
    "bak", "bak:", "sync", "recover", "j", "j:",
    "preview", "debug", "debug:", "word", "ff:", "tf:",
]
# The long forms; those that take a value end in "=".
LONG_FORMS = ["--help", "--version", "--preview", "--dry-run", "--bak", "--bak=", "--files0=",
              "--jobs="]

# What `make install` puts below PREFIX: the mode and where the content comes from.
INSTALLED = {
    "bin/qln": (0o755, QLN),
    "share/man/man1/qln.1": (0o644, MAN_PAGE),
    "share/bash-completion/completions/qln": (0o644, COMPLETION),
}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def make(*args):
    # A make that runs these tests must not hand its flags or job server down.
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "DESTDIR", "PREFIX")}
    return run(["make", "-s", "-C", str(ROOT), *args], env=env)


def files_below(top):
    """Every non-directory below top, as paths relative to it."""
    return {str(p.relative_to(top)) for p in Path(top).rglob("*") if not p.is_dir()}


def require(tool, package):
    if shutil.which(tool) is None:
        raise AssertionError(f"{tool} is missing: install the Debian package {package}")


class InstallTree(unittest.TestCase):
    def test_install_and_uninstall_with_and_without_prefix(self):
        for prefix in (None, "/opt/q ln"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as dest:
                args = [f"DESTDIR={dest}", f"BUILD={QLN.parent}"]
                if prefix:
                    args.append(f"PREFIX={prefix}")
                base = prefix or "/usr/local"
                done = make("install", *args)
                self.assertEqual(done.returncode, 0, done.stderr)

                expected = {str(Path(base.lstrip("/")) / rel) for rel in INSTALLED}
                self.assertEqual(files_below(dest), expected)
                for rel, (mode, source) in INSTALLED.items():
                    target = Path(dest + base) / rel
                    self.assertEqual(stat.S_IMODE(target.stat().st_mode), mode, rel)
                    self.assertEqual(target.read_bytes(), source.read_bytes(), rel)

                mandir = Path(dest + base) / "share" / "man"
                found = run(["man", "-M", str(mandir), "-w", "qln"])
                self.assertEqual(found.stdout.strip(), str(mandir / "man1" / "qln.1"))
                completion = Path(dest + base) / "share/bash-completion/completions/qln"
                registered = run(["bash", "--norc", "--noprofile", "-c",
                                  f"source {shlex.quote(str(completion))}; complete -p qln"])
                self.assertEqual(registered.stdout.strip(), "complete -F _qln qln")

                done = make("uninstall", *args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(files_below(dest), set())

    def test_make_says_where_the_binary_is(self):
        done = make("qln", f"BUILD={QLN.parent}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines()[-1],
                         f"qln is built: {QLN} (make install copies it, make deb packs it)")

    def test_install_refuses_a_missing_binary(self):
        with tempfile.TemporaryDirectory() as dest, tempfile.TemporaryDirectory() as build:
            done = make("install", f"DESTDIR={dest}", f"BUILD={build}")
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("not built", done.stderr)
            self.assertEqual(files_below(dest), set())


def make_deb(out, **env):
    """Builds the package of the binary under test into out; returns its path."""
    full_env = {k: v for k, v in os.environ.items() if k not in ("DEBFULLNAME", "DEBEMAIL")}
    full_env.update(env)
    made = run([str(ROOT / "packaging" / "make-deb"), str(QLN.parent), out], env=full_env)
    if made.returncode != 0:
        raise AssertionError("make-deb failed:\n" + made.stderr)
    return made.stdout.strip()


def deb_field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def deb_file(deb, path):
    """The bytes of one file of the package."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True,
                         check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        return t.extractfile("./" + path).read()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.deb = make_deb(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return deb_field(self.deb, name)

    def depends(self):
        return {d.split()[0] for d in self.field("Depends").split(",")}

    def test_control_names_the_runtime_libraries(self):
        self.assertEqual(self.field("Package"), "qln")
        self.assertEqual(Path(self.deb).name,
                         f"qln_{self.field('Version')}_{self.field('Architecture')}.deb")
        self.assertLessEqual({"libtcl8.6", "libicu72"}, self.depends())
        # the completion it ships works once bash-completion is there
        self.assertEqual(self.field("Suggests"), "bash-completion")
        for package in self.depends():
            status = run(["dpkg-query", "-W", "-f=${Status}", package]).stdout
            self.assertEqual(status, "install ok installed", f"no such package: {package}")

    def test_every_linked_library_comes_from_a_dependency(self):
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", str(QLN)]).stdout)
        listed = run(["ldd", str(QLN)]).stdout
        paths = dict(re.findall(r"(?m)^\s*(\S+) => (/\S+)", listed))
        # The dynamic loader is listed by its path alone.
        paths.update((Path(p).name, p) for p in re.findall(r"(?m)^\s*(/\S+) \(", listed))
        self.assertTrue(needed)
        for lib in needed:
            # The sanitizer build links its runtime, which no package of qln ships.
            if re.match(r"lib[alt]san|libubsan", lib):
                continue
            self.assertIn(lib, paths)
            self.assertIn(owner_package(paths[lib]), self.depends(), lib)

    def test_contents_are_the_installed_tree(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        entries = {}
        for line in listing:
            mode, owner, *_, path = line.split()
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                entries[path] = mode
        self.assertEqual(entries, {
            "./usr/bin/qln": "-rwxr-xr-x",
            "./usr/share/man/man1/qln.1.gz": "-rw-r--r--",
            "./usr/share/bash-completion/completions/qln": "-rw-r--r--",
            "./usr/share/doc/qln/copyright": "-rw-r--r--",
            "./usr/share/doc/qln/changelog.Debian.gz": "-rw-r--r--",
        })
        with tempfile.TemporaryDirectory() as tree:
            self.assertEqual(run(["dpkg-deb", "-x", self.deb, tree]).returncode, 0)
            page = run(["zcat", f"{tree}/usr/share/man/man1/qln.1.gz"]).stdout
            self.assertEqual(page, MAN_PAGE.read_text())
            completion = Path(tree, "usr/share/bash-completion/completions/qln")
            self.assertEqual(completion.read_bytes(), COMPLETION.read_bytes())
            listed = run([f"{tree}/usr/bin/qln", "-listenc"])
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertRegex(listed.stdout, r"(?m)^UTF-8 +CP65001 +Unicode - UTF-8$")

    def test_depends_come_from_the_binary(self):
        # dpkg-shlibdeps gives each library's package, with the version the binary needs
        # where the library's symbols tell it (the sanitizer runtime's do not).
        entries = dict(re.fullmatch(r"([a-z0-9.+-]+)(?: \((>= [0-9][^)]*)\))?", entry).groups()
                       for entry in self.field("Depends").split(", "))
        # The C++ library is linked in; ICU is loaded at run time, its entry from its shlibs.
        for package in ("libc6", "libtcl8.6", "libicu72"):
            self.assertRegex(entries.get(package) or "", r"^>= [0-9]", package)

    def test_lintian_reports_no_errors(self):
        require("lintian", "lintian")
        checked = run(["lintian", "--fail-on", "error", self.deb])
        errors = [l for l in checked.stdout.splitlines() if l.startswith("E: ")]
        self.assertEqual((checked.returncode, errors), (0, []), checked.stdout + checked.stderr)

    def test_copyright_is_machine_readable_and_names_the_licences(self):
        text = deb_file(self.deb, "usr/share/doc/qln/copyright").decode()
        paragraphs = [dict(re.findall(r"(?m)^([A-Za-z-]+): ?(.*(?:\n .*)*)", p))
                      for p in text.strip().split("\n\n")]
        header, files, licence = paragraphs
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "qln")
        self.assertIn("SPDX: TCL", header["Comment"])
        self.assertIn("SPDX: ICU", header["Comment"])
        self.assertEqual((files["Files"], files["Copyright"], files["License"]),
                         ("*", "2026 the qln authors", "Expat"))
        self.assertTrue(licence["License"].startswith("Expat\n"))
        # The licence text is LICENSE's, in the format's continuation lines.
        body = "\n".join("" if l == " ." else l[1:] for l in licence["License"].split("\n")[1:])
        own = (ROOT / "LICENSE").read_text()
        self.assertTrue(own.startswith("MIT License\n\nCopyright (c) 2026 the qln authors\n\n"))
        self.assertEqual(body + "\n", own.split("\n\n", 2)[2])

    def test_changelog_and_maintainer(self):
        with tempfile.TemporaryDirectory() as tmp:
            changelog = Path(tmp, "changelog")
            changelog.write_bytes(gzip.decompress(
                deb_file(self.deb, "usr/share/doc/qln/changelog.Debian.gz")))
            parsed = run(["dpkg-parsechangelog", "-l", str(changelog)])
            self.assertEqual(parsed.returncode, 0, parsed.stderr)
            fields = dict(re.findall(r"(?m)^(\w+): (.*)$", parsed.stdout))
            self.assertEqual((fields["Source"], fields["Version"]), ("qln", self.field("Version")))
            self.assertEqual(fields["Maintainer"], self.field("Maintainer"))
            name, address = re.fullmatch(r"(.+) <(.+)>", self.field("Maintainer")).groups()
            self.assertRegex(address, r"^[\w.+-]+@[\w-]+(\.[\w-]+)+$")
            self.assertNotIn("localhost", address)

            other = make_deb(tmp, DEBFULLNAME="Ada Lovelace", DEBEMAIL="ada@example.net")
            self.assertEqual(deb_field(other, "Maintainer"), "Ada Lovelace <ada@example.net>")
            trailer = gzip.decompress(
                deb_file(other, "usr/share/doc/qln/changelog.Debian.gz")).decode()
            self.assertIn("\n -- Ada Lovelace <ada@example.net>  ", trailer)


def owner_package(lib):
    """The installed Debian package that ships the library file lib."""
    paths = {lib, os.path.realpath(lib)}
    # With merged /usr a file is known to dpkg under the path its package ships.
    paths |= {p[4:] if p.startswith("/usr/") else "/usr" + p for p in set(paths)}
    for path in sorted(paths):
        found = run(["dpkg", "-S", path])
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    return None


class ManualPage(unittest.TestCase):
    def test_groff_and_man_render_without_warnings(self):
        require("groff", "groff-base")
        require("man", "man-db")
        checked = run(["groff", "-man", "-ww", "-z", str(MAN_PAGE)])
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        for width in ("60", "80", "132"):
            with self.subTest(width=width):
                env = dict(os.environ, MANWIDTH=width, LC_ALL="C.UTF-8", PAGER="cat")
                shown = run(["man", "--warnings=w", "-l", str(MAN_PAGE)], env=env)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn("REGULAR EXPRESSIONS", shown.stdout)
        named = run(["lexgrog", str(MAN_PAGE)])
        self.assertIn('"qln - find and replace', named.stdout)

    def test_sections_and_every_switch_are_there(self):
        require("groff", "groff-base")
        text = run(["groff", "-man", "-Tascii", "-P-cbou", str(MAN_PAGE)]).stdout
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                        "ENCODINGS", "REGULAR EXPRESSIONS", "EXAMPLES", "ENVIRONMENT",
                        "FILES", "SEE ALSO"):
            self.assertRegex(text, rf"(?m)^{section}$")
        options = text[text.index("\nOPTIONS\n"):text.index("\nEXIT STATUS\n")]
        for switch in SWITCHES:
            with self.subTest(switch=switch):
                # Each switch tags a paragraph of its own: "-f:text", "-t[:text]", "-h, -?".
                name = re.escape(switch.rstrip(":"))
                value = r"\[?:\S+" if switch.endswith(":") else ""
                self.assertRegex(options, rf"(?m)^ {{7}}(-h, )?-{name}{value}(,|\s|$)")
        self.assertIn("re_syntax(3tcl)", text)
        # where the package and make install put the completion
        files = text[text.index("\nFILES\n"):]
        self.assertIn("/usr/share/bash-completion/completions/qln", files)
        self.assertIn("$PREFIX/share/bash-completion/completions/qln", files)
        self.assertRegex(text, r"(?m)^ +255\s+An\s+error:\s+qln\s+returns\s+-1,")


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = Path(cls.tmp.name)
        for name in ("a.txt", "ab.txt", "x:1.txt", "sub/b.txt"):
            (top / name).parent.mkdir(exist_ok=True)
            (top / name).write_text("")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def complete(self, line, command=None):
        """Runs _qln for the cursor at the end of line, as bash calls it; returns
        the replies and the options it set with compopt."""
        command = command or str(QLN)
        # bash splits words at blanks and again at ":" and "=", which become words.
        words = [piece for token in line.split(" ")
                 for piece in re.split(r"([:=]+)", token) if piece]
        if line.endswith(" "):
            words.append("")
        cur = re.split(r"[ :=]", line)[-1]
        script = "\n".join([
            f"source {shlex.quote(str(COMPLETION))}",
            "compopt() { printf 'option %s\\n' \"$2\"; }",
            f"COMP_LINE={shlex.quote(line)}; COMP_POINT={len(line)}",
            "COMP_WORDS=(" + " ".join(shlex.quote(w) for w in [command] + words[1:]) + ")",
            f"COMP_CWORD={len(words) - 1}",
            f"_qln {shlex.quote(command)} {shlex.quote(cur)} {shlex.quote(words[-2])}",
            "for r in \"${COMPREPLY[@]}\"; do printf 'reply %s\\n' \"$r\"; done",
        ])
        done = run(["bash", "--norc", "--noprofile", "-c", script], cwd=self.tmp.name)
        self.assertEqual((done.returncode, done.stderr), (0, ""), line)
        replies = sorted(l[6:] for l in done.stdout.splitlines() if l.startswith("reply "))
        options = {l[7:] for l in done.stdout.splitlines() if l.startswith("option ")}
        return replies, options

    def test_switch_names(self):
        cases = [
            ("qln -", sorted(["-" + s for s in SWITCHES] + LONG_FORMS), {"nospace"}),
            ("qln --v", ["--version"], set()),
            ("qln --j", ["--jobs="], {"nospace"}),
            ("qln --files0=a", ["a.txt", "ab.txt"], set()),
            ("qln /-", [], set()),
            ("qln -enc", ["-encarg:", "-encin:", "-encout:"], {"nospace"}),
            ("qln -exclude:s", ["sub/"], {"nospace"}),
            ("qln -exclude:", ["a.txt", "ab.txt", "sub/", "x:1.txt"], {"nospace"}),
            ("qln -S", ["-s", "-stdio", "-stdout", "-sync"], set()),
            ("qln a.txt -uni", ["-unisign"], set()),
            ("qln /enc", ["/encarg:", "/encin:", "/encout:"], {"nospace"}),
            ("qln -f:", [], set()),
            ("qln -r:ab", [], set()),
            ("qln -x", [], set()),
        ]
        for line, replies, options in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), (replies, options))

    def test_encoding_names_come_from_the_listing(self):
        cases = [
            ("qln -encin:gb", ["GB18030", "GB2312", "GBK"]),
            ("qln /ENCOUT=utf-16", ["UTF-16", "UTF-16BE", "UTF-16LE"]),
            # The line holds a ":" after the name, so only what follows it is replaced.
            ("qln -encarg:big5-hkscs:2", ["2001", "2004"]),
            # Names of 20 characters or more stand on a line of their own.
            ("qln -encin:ansi-c", ["ANSI-CentralEuropean", "ANSI-Cyrillic"]),
            ("qln -encin:OEM-Mult", ["OEM-MultilingualLatinI",
                                     "OEM-MultlingualLatinI+EuroSymbol"]),
            ("qln -f:x -t:y -encout=nosuch", []),
            # A list: the name after the last comma.
            ("qln -encin:UTF-8,shift", ["UTF-8,SHIFT_JIS"]),
            ("qln -encin:utf-8,SHIFT_JIS,gb2", ["utf-8,SHIFT_JIS,GB2312"]),
        ]
        for line, replies in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), (replies, set()))
        every, _ = self.complete("qln -encin:")
        self.assertEqual(len(every), 93)
        self.assertEqual(len(set(every)), 93)
        self.assertIn("UTF-8", every)
        # Without a working qln there is nothing to offer, and nothing to complain about.
        self.assertEqual(self.complete("qln -encin:", command="no-such-qln"), ([], set()))

    def test_file_names(self):
        top = self.tmp.name
        cases = [
            ("qln a", ["a.txt", "ab.txt"]),
            ("qln -f:x -t:y s", ["sub"]),
            ("qln -s -any ", ["a.txt", "ab.txt", "sub", "x:1.txt"]),
            ("qln x:", ["1.txt"]),
            (f"qln {top}/a", [f"{top}/a.txt", f"{top}/ab.txt"]),
        ]
        # The file a text is taken from, or a list ("-" too).
        for line, replies in [("qln -ff:a", ["a.txt", "ab.txt"]), ("qln -TF=s", ["sub/"]),
                              ("qln -files:", ["-", "a.txt", "ab.txt", "sub/", "x:1.txt"])]:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line)[0], replies)
        for line, replies in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), (replies, {"filenames"}))

    def test_slash_offers_switches_and_absolute_paths(self):
        replies, options = self.complete("qln /u")
        self.assertIn("/unisign", replies)
        self.assertIn("/usr/", replies)
        self.assertEqual(options, {"nospace"})


if __name__ == "__main__":
    unittest.main()
