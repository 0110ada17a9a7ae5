"""-ignore and -exclude: walks agree with git on what its ignore files leave out, over generated
trees with nested rules and over a small project with build outputs; .ignore files, names given
outright, file lists and -exclude globs."""
import os
import random
import subprocess
import unittest

from qlntest import ScratchTest, run

NAMES = ["a", "b", "ab", "a.o", "b.txt", "build", "d.d", "#h", "!n", "s p", "t ", "[a]", "x\\y"]
PIECES = ["a", "b", "ab", "*", "?", "a*", "*.o", "[ab]", "[!a]*", "[a-c]*", "**", "b?", "\\!n",
          "\\#h", "*.txt", "bu*d", "build", "d.d", "s p", "t\\ ", "\\[a]", "[[:alpha:]]*",
          "x\\\\y", "*b", "d*d"]


def random_rule(rng):
    segments = [rng.choice(PIECES) for _ in range(rng.choice([1, 1, 1, 2, 2, 3]))]
    rule = "/".join(segments)
    if rng.random() < 0.25:
        rule = "/" + rule
    if rng.random() < 0.25:
        rule += "/"
    if rng.random() < 0.2:
        rule = "!" + rule
    if rng.random() < 0.1:
        rule += "  "
    return rule


def random_rules(rng):
    lines = ["#MARK"]
    for _ in range(rng.randint(1, 5)):
        lines.append(random_rule(rng))
        if rng.random() < 0.1:
            lines.append("")
    return "\n".join(lines) + rng.choice(["\n", "", "\r\n"])


class IgnoreTest(ScratchTest):
    def setUp(self):
        super().setUp()
        # Only the test's own git configuration counts, for git and for qln alike.
        self.home = self.path("home")
        os.makedirs(os.path.join(self.home, ".config", "git"))
        self.tree = self.path("tree")
        os.makedirs(self.tree)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": "", "GIT_CONFIG_NOSYSTEM": "1",
                    "GIT_AUTHOR_NAME": "qln", "GIT_AUTHOR_EMAIL": "qln@example.com",
                    "GIT_COMMITTER_NAME": "qln", "GIT_COMMITTER_EMAIL": "qln@example.com"}

    def git(self, *args, stdin=b""):
        # No GIT_DIR or the like from a caller (a hook, `git rebase -x`): the tree is its own repo.
        env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        env.update(self.env)
        env.pop("XDG_CONFIG_HOME")
        return subprocess.run(["git"] + list(args), cwd=self.tree, env=env, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout

    def put(self, rel, text):
        p = os.path.join(self.tree, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def files(self):
        """Every file below the tree outside .git, as relative paths."""
        out = []
        for folder, dirs, names in os.walk(self.tree):
            dirs[:] = [d for d in dirs if d != ".git"]
            out += [os.path.relpath(os.path.join(folder, n), self.tree) for n in names]
        return sorted(out)

    def git_ignored(self, paths):
        out = self.git("check-ignore", "--no-index", "-z", "--stdin",
                       stdin="".join(p + "\0" for p in paths).encode())
        return set(p.decode() for p in out.split(b"\0") if p)

    def contents(self):
        out = {}
        for p in self.files():
            with open(os.path.join(self.tree, p), "rb") as f:
                out[p] = f.read()
        return out

    def reached(self, *args, cwd=None):
        """The files that a run replacing MARK changed, relative to the tree."""
        before = self.contents()
        status, out, err = run(["-f:MARK", "-t:DONE"] + list(args), cwd=cwd or self.tree,
                               env=self.env)
        if status == 255:
            self.assertEqual(err, b"[FATAL ERROR] can't find the file(s)!\n")
        else:
            self.assertEqual((status, err), (0, b""))
        return sorted(p for p, data in self.contents().items() if data != before.get(p))

    def grow(self, rng, folder, depth):
        for name in rng.sample(NAMES, rng.randint(2, 4)):
            self.put(os.path.join(folder, name), "MARK\n")
        if rng.random() < 0.6:
            self.put(os.path.join(folder, ".gitignore"), random_rules(rng))
        if depth < 3:
            for name in rng.sample([n for n in NAMES if n not in os.listdir(
                    os.path.join(self.tree, folder))], rng.randint(0, 3)):
                self.grow(rng, os.path.join(folder, name), depth + 1)

    def test_generated_trees_agree_with_git_check_ignore(self):
        for seed in range(int(os.environ.get("SEEDS", "40"))):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                subprocess.run(["rm", "-rf", self.tree])
                os.makedirs(self.tree)
                self.git("init", "-q")
                self.grow(rng, "", 0)
                with open(os.path.join(self.tree, ".git", "info", "exclude"), "w") as f:
                    f.write(random_rule(rng) + "\n")
                with open(os.path.join(self.home, ".config", "git", "ignore"), "w") as f:
                    f.write(random_rule(rng) + "\n")
                everything = self.files()
                expected = sorted(set(everything) - self.git_ignored(everything))
                self.assertEqual(self.reached("*", "-s", "-ignore"), expected)

    def make_project(self):
        """A small C project with sources committed and the outputs of a build, a virtual
        environment and generated documents lying around, the way a real checkout looks."""
        self.git("init", "-q")
        for rel in ["Makefile", "src/main.c", "src/util.c", "src/util.h", "docs/index.rst",
                    "tools/gen.py", "keep.o"]:
            self.put(rel, "MARK\n")
        self.put(".gitignore", "#MARK\n/build/\n*.o\n!keep.o\n/dist\n*.egg-info/\n")
        self.put("docs/.gitignore", "#MARK\n_build/\n")
        self.git("add", "-A")
        self.git("commit", "-q", "-m", "sources")
        for rel in ["build/main.o", "build/qln", "src/main.o", "src/util.o", "dist/qln.tar",
                    "docs/_build/html/index.html", ".venv/lib/site.py", "qln.egg-info/PKG-INFO",
                    "tools/__pycache__/gen.pyc", "notes.txt", "scratch.log"]:
            self.put(rel, "MARK\n")
        self.put(".venv/.gitignore", "*\n")  # as a virtual environment writes it
        with open(os.path.join(self.tree, ".git", "info", "exclude"), "a") as f:
            f.write("scratch.log\n")
        self.git("config", "core.excludesFile", "~/global-ignore")
        with open(os.path.join(self.home, "global-ignore"), "w") as f:
            f.write("__pycache__/\n")

    def test_project_build_outputs_are_left_alone(self):
        self.make_project()
        shown = self.git("ls-files", "-z", "--cached", "--others", "--exclude-standard")
        expected = sorted(p.decode() for p in shown.split(b"\0") if p)
        self.assertIn("notes.txt", expected)
        self.assertNotIn("src/main.o", expected)
        self.assertEqual(self.reached("*", "-s", "-ignore"), expected)

    def test_without_git_the_default_excludes_file_counts(self):
        self.make_project()
        with open(os.path.join(self.home, ".config", "git", "ignore"), "w") as f:
            f.write("notes.txt\n")
        # No git on the path: core.excludesFile cannot be asked for, so __pycache__ is
        # reached and ~/.config/git/ignore counts in its place.
        self.env["PATH"] = self.path("no-git")
        reached = self.reached("*", "-s", "-ignore")
        self.assertIn("tools/__pycache__/gen.pyc", reached)
        self.assertNotIn("notes.txt", reached)
        self.assertNotIn("scratch.log", reached)

    def test_walks_without_ignore_reach_everything(self):
        self.make_project()
        self.assertEqual(self.reached("*", "-s"),
                         [p for p in self.files() if p != ".venv/.gitignore"])

    def test_from_a_sub_folder_the_rules_above_count(self):
        self.make_project()
        self.assertEqual(self.reached("*", "-s", "-ignore", cwd=os.path.join(self.tree, "src")),
                         ["src/main.c", "src/util.c", "src/util.h"])

    def test_named_files_are_kept_and_lists_are_filtered(self):
        self.make_project()
        # A name given outright is what the user asked for, ignored or not.
        self.assertEqual(self.reached("src/main.o", "build/qln", "-ignore"),
                         ["build/qln", "src/main.o"])
        lists = self.path("list")
        with open(lists, "w") as f:
            f.write("src/main.c\nsrc/util.o\nbuild/qln\nnotes.txt\n")
        self.assertEqual(self.reached("-files:" + lists, "-ignore"),
                         ["notes.txt", "src/main.c"])

    def test_ignore_files_outside_and_inside_work_trees(self):
        # Outside a work tree only .ignore files count; inside, .ignore wins over the
        # .gitignore beside it.
        self.put("a.txt", "MARK\n")
        self.put("b.txt", "MARK\n")
        self.put("sub/c.txt", "MARK\n")
        self.put(".gitignore", "a.txt\n")
        self.put(".ignore", "sub/\n")
        self.assertEqual(self.reached("*", "-s", "-ignore"), ["a.txt", "b.txt"])
        self.git("init", "-q")
        self.put("a.txt", "MARK\n")
        self.put("b.txt", "MARK\n")
        self.put(".ignore", "b.txt\n!a.txt\n")
        self.assertEqual(self.reached("*", "-s", "-ignore"), ["a.txt", "sub/c.txt"])

    def test_a_nested_work_tree_has_rules_of_its_own(self):
        self.git("init", "-q")
        self.put(".gitignore", "*.log\n")
        self.put("top.log", "MARK\n")
        self.put("inner/a.log", "MARK\n")
        self.put("inner/a.tmp", "MARK\n")
        self.put("inner/.gitignore", "*.tmp\n")
        subprocess.run(["git", "init", "-q", os.path.join(self.tree, "inner")], check=True)
        self.assertEqual(self.reached("*", "-s", "-ignore"), ["inner/a.log"])

    def test_exclude_by_name_and_by_relative_path(self):
        cases = [
            (["-exclude:gen"], ["a.c", "src/d.min.js", "src/vendor/f.c", "vendor/e.c"]),
            (["-exclude:*.min.js", "-exclude:vendor/"],
             ["a.c", "gen/b.c", "src/gen/c.c"]),
            (["-exclude:src/gen"], ["a.c", "gen/b.c", "src/d.min.js", "src/vendor/f.c",
                                    "vendor/e.c"]),
            (["-exclude:./vendor", "-exclude:**/*.js"], ["a.c", "gen/b.c", "src/gen/c.c",
                                                         "src/vendor/f.c"]),
            (["-exclude:a.c/"], ["a.c", "gen/b.c", "src/d.min.js", "src/gen/c.c",
                                 "src/vendor/f.c", "vendor/e.c"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                for rel in ["a.c", "gen/b.c", "src/gen/c.c", "src/d.min.js", "vendor/e.c",
                            "src/vendor/f.c"]:
                    self.put(rel, "MARK\n")
                self.assertEqual(self.reached("*", "-s", *args), expected)

    def test_exclude_applies_to_lists_and_outside_the_current_folder(self):
        for rel in ["here/a.c", "here/gen/b.c", "there/c.c", "there/gen/d.c"]:
            self.put(rel, "MARK\n")
        lists = self.path("list")
        with open(lists, "w") as f:
            f.write("a.c\ngen/b.c\n../there/c.c\n")
        # "gen" as a name holds everywhere; "here/gen"-like paths only below the current folder.
        self.assertEqual(self.reached("-files:" + lists, "../there/*", "-s", "-exclude:gen",
                                      cwd=os.path.join(self.tree, "here")),
                         ["here/a.c", "there/c.c"])


if __name__ == "__main__":
    unittest.main()
