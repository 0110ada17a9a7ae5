"""Rewrites that survive being killed, interrupted or raced: the journal, -recover, signals,
one descriptor from read to write, -bak, and write errors on standard output."""
import fcntl
import os
import random
import resource
import signal
import subprocess
import sys
import time
import unittest

from attacker import readable_qln
from qlntest import QLN, ScratchTest, run

WORDS = [b"fox", b"the", b"quick", b"brown", b"dog\n"]
# A pattern whose search takes long enough on SLOW_TEXT to change the file meanwhile.
SLOW_PATTERN = r"-r:(a|k|u)(\w+)\2?"
SLOW_TEXT = b"abcdefghij klmnopqrst uvwxyz 0123456789\n" * 40000


def big_text(words, seed):
    rnd = random.Random(seed)
    return b" ".join(rnd.choice(WORDS) for _ in range(words))


def journal_of(path):
    folder, name = os.path.split(path)
    return os.path.join(folder, "." + name + ".qln-journal")


def journal_state(path):
    """None without a journal; "sealed" once it holds the whole original, else "torn"."""
    return journal_state_at(journal_of(path))


def journal_state_at(journal):
    try:
        with open(journal, "rb") as f:
            head = f.read(64)
    except FileNotFoundError:
        return None
    return "sealed" if head[48:56] == b"QJSEALED" else "torn"


def spawn(args, cwd):
    return subprocess.Popen([QLN] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_for(condition, p, limit=30):
    """Spins until `condition()` holds or `p` ends; True when the condition was seen."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        if p.poll() is not None:
            return condition()
    return False


def kill_inside_rewrite(args, path, original, journal, qln=QLN, **popen):
    """Runs `qln` on `args` and kills it once `journal` is sealed, putting `original` back at
    `path` and trying again, up to 20 times; True when a kill left the journal sealed."""
    for _ in range(20):
        p = subprocess.Popen([qln] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             **popen)
        wait_for(lambda: journal_state_at(journal) == "sealed", p)
        p.kill()
        p.communicate()
        if journal_state_at(journal) == "sealed":
            return True
        with open(path, "wb") as f:
            f.write(original)
    return False

def has_open(p, path):
    """True once process `p` holds `path` open."""
    fd_dir = "/proc/%d/fd" % p.pid
    try:
        for fd in os.listdir(fd_dir):
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
    except OSError:
        pass
    return False


class KilledRewrites(ScratchTest):
    """SIGKILL at random moments of a large rewrite, then recovery: always the original."""

    # (name, find, replacement, extra switches): the file grows, keeps its size (with many
    # changes, and with spans apart, which the journal keeps one by one), shrinks.
    MODES = [("grow", "-f:fox", "-t:FOXFOXFOX", []),
             ("same", "-f:fox", "-t:cat", []),
             ("sparse", "-f:quick brown fox", "-t:QUICK BROWN FOX", []),
             ("shrink", "-f:quick", "-t:q", ["-sync"])]
    KILLS_PER_MODE = 14

    def test_kill_9_then_recover_gives_the_original(self):
        original = big_text(2_000_000, 7)
        rnd = random.Random(11)
        path = self.path("big.txt")
        tally = {"recovered": 0, "of which damaged when killed": 0, "torn or not started": 0,
                 "finished": 0}
        for name, find, to, extra in self.MODES:
            self.write("big.txt", original)
            started = time.monotonic()
            status, _, _ = self.qln("big.txt", find, to, *extra)
            elapsed = time.monotonic() - started
            self.assertEqual(status, 0)
            result = self.read("big.txt")
            self.assertNotEqual(result, original)
            for attempt in range(self.KILLS_PER_MODE):
                with self.subTest(mode=name, attempt=attempt):
                    self.write("big.txt", original)
                    inode = os.stat(path).st_ino
                    p = spawn(["big.txt", find, to] + extra, self.dir)
                    if attempt % 2:
                        # Aimed at the overwrite: once the journal holds the original.
                        wait_for(lambda: journal_state(path) == "sealed", p)
                        time.sleep(rnd.uniform(0, elapsed / 20))
                    else:
                        time.sleep(rnd.uniform(0, elapsed))
                    p.kill()
                    p.communicate()
                    state = journal_state(path)
                    before = self.read("big.txt")
                    recovered = b"[RECOVERED] " + path.encode() + b"\n"
                    if state and attempt % 4 == 1:
                        # A later ordinary run meets the journal first.
                        status, out, err = self.qln("big.txt", find, to, *extra)
                        self.assertEqual((status, err),
                                         (0, recovered if state == "sealed" else b""))
                        self.assertEqual(self.read("big.txt"), result)
                    else:
                        status, out, err = self.qln("-recover")
                        self.assertEqual((status, out, err), (0, b"", recovered)
                                         if state == "sealed" else (1, b"", b""))
                        self.assertEqual(self.read("big.txt"), original if state else before)
                    self.assertFalse(os.path.exists(journal_of(path)))
                    self.assertEqual(os.stat(path).st_ino, inode)
                    if state == "sealed":
                        tally["recovered"] += 1
                        tally["of which damaged when killed"] += before not in (original, result)
                    elif before == result:
                        tally["finished"] += 1
                    else:
                        self.assertEqual(before, original)
                        tally["torn or not started"] += 1
        print("\nkill -9 moments: %d; %s" % (self.KILLS_PER_MODE * len(self.MODES), tally),
              file=sys.stderr)
        self.assertGreater(tally["recovered"], 0)

    def test_recover_walks_folders_and_trees(self):
        original = big_text(400_000, 3)
        for name in ["a.txt", "sub/b.txt"]:
            self.write(name, original)
        killed = []
        for name in ["a.txt", "sub/b.txt"]:
            for _ in range(20):
                p = spawn([name, "-f:fox", "-t:FOXFOXFOX"], self.dir)
                wait_for(lambda: journal_state(self.path(name)) == "sealed", p)
                p.kill()
                p.communicate()
                if journal_state(self.path(name)) == "sealed":
                    killed.append(name)
                    break
                self.write(name, original)
        if killed != ["a.txt", "sub/b.txt"]:
            self.skipTest("no kill landed inside a rewrite")
        status, _, err = self.qln("-recover", "sub/b.txt")
        self.assertEqual((status, err), (0, b"[RECOVERED] " + self.path("sub/b.txt").encode()
                                         + b"\n"))
        status, _, err = self.qln("/recover", "/s")
        self.assertEqual((status, err), (0, b"[RECOVERED] " + self.path("a.txt").encode()
                                         + b"\n"))
        self.assertEqual(self.read("a.txt"), original)
        self.assertEqual(self.read("sub/b.txt"), original)
        for args in [["-recover", "-s"], ["-recover", "a.txt", "sub"]]:
            self.assertEqual(self.qln(*args)[:3:2], (1, b""))


    def test_any_name_of_a_linked_file_finds_its_journal(self):
        original = big_text(1_000_000, 4)
        self.write("a.txt", original)
        os.link(self.path("a.txt"), self.path("b.txt"))
        home = self.path("home")
        env = dict(os.environ, XDG_STATE_HOME=home)
        st = os.stat(self.path("a.txt"))
        journal = os.path.join(home, "qln", "%x-%x.qln-journal" % (st.st_dev, st.st_ino))
        if not kill_inside_rewrite(["a.txt", "-f:fox", "-t:FOXFOXFOX"], self.path("a.txt"),
                                   original, journal, cwd=self.dir, env=env):
            self.skipTest("no kill landed inside a rewrite")
        status, _, err = run(["b.txt", "-f:fox", "-t:cat"], cwd=self.dir, env=env)
        self.assertEqual((status, err), (0, b"[RECOVERED] " + self.path("b.txt").encode()
                                         + b"\n"))
        self.assertEqual(self.read("a.txt"), original.replace(b"fox", b"cat"))
        self.assertEqual(os.listdir(os.path.join(home, "qln")), [])


    def test_journals_met_by_a_walk_are_applied(self):
        """Beside a file and in the state folder, as a walk's listing and the state folder's
        listing see them: files older than the run are looked up no other way."""
        original = big_text(1_000_000, 5)
        self.write("sub/a.txt", original)
        self.write("sub/b.txt", original)
        os.link(self.path("sub/b.txt"), self.path("b.bin"))
        home = self.path("home")
        env = dict(os.environ, XDG_STATE_HOME=home)
        st = os.stat(self.path("sub/b.txt"))
        kept = os.path.join(home, "qln", "%x-%x.qln-journal" % (st.st_dev, st.st_ino))
        for name, journal in [("sub/a.txt", journal_of(self.path("sub/a.txt"))),
                              ("sub/b.txt", kept)]:
            for _ in range(20):
                p = subprocess.Popen([QLN, name, "-f:fox", "-t:FOXFOXFOX"], cwd=self.dir,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_for(lambda: journal_state_at(journal) == "sealed", p)
                p.kill()
                p.communicate()
                if journal_state_at(journal) == "sealed":
                    break
                self.write(name, original)
            else:
                self.skipTest("no kill landed inside a rewrite")
        time.sleep(2)
        status, _, err = run(["*.txt", "-s", "-f:fox", "-t:cat"], cwd=self.dir, env=env)
        self.assertEqual((status, err), (0, b"".join(
            b"[RECOVERED] " + self.path(n).encode() + b"\n" for n in ["sub/a.txt", "sub/b.txt"])))
        for name in ["sub/a.txt", "sub/b.txt"]:
            self.assertEqual(self.read(name), original.replace(b"fox", b"cat"))
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["a.txt", "b.txt"])
        self.assertEqual(os.listdir(os.path.join(home, "qln")), [])


class Interrupts(ScratchTest):
    """SIGINT, SIGTERM, SIGHUP: the file being written is finished, no later input starts."""

    def test_signal_during_rewrite_finishes_that_file_and_stops(self):
        original = big_text(1_000_000, 5)
        result = original.replace(b"fox", b"FOXFOXFOX")
        report = b"\n## %d replacements in file: %s\n" % (original.count(b"fox"),
                                                           self.path("a.txt").encode())
        later_untouched = 0
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig):
                self.write("a.txt", original)
                self.write("b.txt", original)
                # One thread: b.txt must not have started by the time a.txt is written.
                p = spawn(["a.txt", "b.txt", "-f:fox", "-t:FOXFOXFOX", "-frc", "-j:1"], self.dir)
                seen = wait_for(lambda: os.path.exists(journal_of(self.path("a.txt"))), p)
                p.send_signal(sig)
                out, err = p.communicate()
                if not seen:
                    self.skipTest("the rewrite ended before the signal")
                self.assertEqual((p.returncode, err), (255, b"[ERROR] interrupted\n"))
                self.assertEqual(self.read("a.txt"), result)
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.txt", "b.txt"])
                # Only a signal that this process saw late (a loaded machine) can meet b.txt's
                # rewrite, which is then finished too; the report of a.txt is never lost.
                b = self.read("b.txt")
                self.assertIn(b, [original, result])
                later_untouched += b == original
                self.assertEqual(out, report + (b"" if b == original else report.replace(
                    self.path("a.txt").encode(), self.path("b.txt").encode())))
        self.assertGreater(later_untouched, 0)

    def test_signal_at_random_moments_leaves_original_or_result(self):
        original = big_text(600_000, 9)
        result = original.replace(b"quick", b"q")
        rnd = random.Random(5)
        for attempt in range(12):
            with self.subTest(attempt=attempt):
                self.write("a.txt", original)
                p = spawn(["a.txt", "-f:quick", "-t:q"], self.dir)
                time.sleep(rnd.uniform(0, 0.05))
                p.send_signal([signal.SIGINT, signal.SIGTERM][attempt % 2])
                _, err = p.communicate()
                # A signal before the handlers are in place meets a process that has not
                # touched anything yet.
                self.assertIn((p.returncode, err), [(255, b"[ERROR] interrupted\n"), (0, b""),
                                                    (-signal.SIGINT, b""), (-signal.SIGTERM, b"")])
                self.assertIn(self.read("a.txt"), [original, result])
                if p.returncode < 0:
                    self.assertEqual(self.read("a.txt"), original)
                self.assertEqual(os.listdir(self.dir), ["a.txt"])

    def test_signal_while_reading_standard_input(self):
        p = subprocess.Popen([QLN, "-f:a", "-t:b"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(b"aaa")
        p.stdin.flush()
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
        self.assertEqual((p.returncode, out, err), (255, b"", b"[ERROR] interrupted\n"))


class OneDescriptor(ScratchTest):
    """The file written is the file read: changes made meanwhile are never overwritten."""

    def start_slow_run(self, name="slow.txt"):
        self.write(name, SLOW_TEXT)
        p = spawn([name, SLOW_PATTERN, r"-t:\2\1"], self.dir)
        self.assertTrue(wait_for(lambda: has_open(p, self.path(name)), p))
        return p

    def finish(self, p):
        out, err = p.communicate()
        if p.returncode == 0:
            self.skipTest("the run ended before the file was changed")
        return p.returncode, out, err

    def test_append_during_a_run_is_kept_and_reported(self):
        p = self.start_slow_run()
        with open(self.path("slow.txt"), "ab") as f:
            f.write(b"appended line\n")
        status, out, err = self.finish(p)
        self.assertEqual((status, out, err), (
            255, b"", b"[ERROR] file changed while being processed: "
            + self.path("slow.txt").encode() + b"\n"))
        self.assertEqual(self.read("slow.txt"), SLOW_TEXT + b"appended line\n")

    def test_link_swapped_in_is_not_written_through(self):
        self.write("protected.conf", b"secret\n")
        p = self.start_slow_run()
        os.rename(self.path("slow.txt"), self.path("moved.txt"))
        os.symlink(self.path("protected.conf"), self.path("slow.txt"))
        self.assertEqual(self.finish(p)[0], 255)
        self.assertEqual(self.read("protected.conf"), b"secret\n")
        self.assertTrue(os.path.islink(self.path("slow.txt")))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["moved.txt", "protected.conf", "slow.txt"])

    def test_deleted_file_does_not_come_back(self):
        p = self.start_slow_run()
        os.unlink(self.path("slow.txt"))
        self.assertEqual(self.finish(p)[0], 255)
        self.assertEqual(os.listdir(self.dir), [])

    def test_second_run_on_a_locked_file_is_refused_not_lost(self):
        p = self.start_slow_run()
        status, _, err = self.qln("slow.txt", "-f:abc", "-t:ABC")
        out, err_first = p.communicate()
        self.assertEqual(status, 255)
        self.assertTrue(err.startswith(b"[ERROR] failed reading file: "
                                       + self.path("slow.txt").encode()
                                       + b"\n@ CSysFile::Open - error open file\n"), err)
        self.assertIn(b"Resource temporarily unavailable", err)
        self.assertEqual((p.returncode, err_first), (0, b""))
        self.assertNotIn(b"ABC", self.read("slow.txt"))
        self.assertNotEqual(self.read("slow.txt"), SLOW_TEXT)


class Backups(ScratchTest):
    def test_backup_holds_the_original_with_its_mode(self):
        self.write("a.txt", "teh one")
        self.write("b.txt", "nothing")
        self.write("a.txt.orig", "an older backup")
        os.chmod(self.path("a.txt"), 0o640)
        for switch, suffix in [("-bak", "~"), ("/BAK:.orig", ".orig"), ("-bak=", "~")]:
            with self.subTest(switch=switch):
                self.write("a.txt", "teh one")
                status, out, err = self.qln("*.txt", "-f:teh", "-t:the", switch)
                self.assertEqual((status, out, err), (0, b"", b""))
                self.assertEqual(self.read("a.txt"), b"the one")
                self.assertEqual(self.read("a.txt" + suffix), b"teh one")
                self.assertEqual(os.stat(self.path("a.txt" + suffix)).st_mode & 0o777, 0o640)
                self.assertFalse(os.path.exists(self.path("b.txt" + suffix)))

    def test_backup_cut_short_is_no_input_and_recover_removes_it(self):
        original = big_text(2_000_000, 9)
        self.write("a.txt", original)

        def leftovers():
            return [n for n in os.listdir(self.dir) if n.endswith(".qln-backup")]
        for _ in range(20):
            p = spawn(["a.txt", "-f:fox", "-t:cat", "-bak"], self.dir)
            wait_for(lambda: leftovers(), p)
            p.kill()
            p.communicate()
            if leftovers():
                break
            self.write("a.txt", original)
            for n in os.listdir(self.dir):
                if n != "a.txt":
                    os.unlink(self.path(n))
        else:
            self.skipTest("no kill landed inside the backup copy")
        [left] = leftovers()
        self.assertTrue(left.startswith(".a.txt~."), left)
        self.assertEqual(self.read("a.txt"), original)
        status, out, err = self.qln("*", "-s", "-f:fox", "-t:cat", "-frc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"\n## %d replacements in file: " % original.count(b"fox")
                         + self.path("a.txt").encode() + b"\n")
        self.assertEqual(self.qln("-recover"), (1, b"", b""))
        self.assertEqual(os.listdir(self.dir), ["a.txt"])

    def test_recover_keeps_a_backup_copy_still_being_written(self):
        self.write("sub/.a.txt~.Ab12Cd.qln-backup", "being written")
        self.write("sub/.b.txt~.Xy34Zw.qln-backup", "left by a killed run")
        with open(self.path("sub/.a.txt~.Ab12Cd.qln-backup"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(self.qln("-recover", "-s"), (1, b"", b""))
        self.assertEqual(os.listdir(self.path("sub")), [".a.txt~.Ab12Cd.qln-backup"])

    def test_backup_name_held_by_a_link_replaces_the_link(self):
        self.write("a.txt", "teh")
        self.write("target", "keep")
        os.symlink(self.path("target"), self.path("a.txt~"))
        status, _, err = self.qln("a.txt", "-f:teh", "-t:the", "-bak")
        self.assertEqual((status, err), (0, b""))
        self.assertFalse(os.path.islink(self.path("a.txt~")))
        self.assertEqual((self.read("a.txt~"), self.read("target")), (b"teh", b"keep"))

    def test_backup_that_cannot_be_written_leaves_the_file(self):
        self.write("dir.txt", "teh")
        os.mkdir(self.path("dir.txt~"))
        self.write("big.txt", "teh " * 1000)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))

        cases = [("dir.txt", None, b"CBackup::Write - error writing backup\n"),
                 ("big.txt", limit, b"CSysFile::Write - error writing file\n")]
        for name, preexec, title in cases:
            with self.subTest(name=name):
                before = self.read(name)
                p = subprocess.run([QLN, name, "-f:teh", "-t:the", "-bak"], cwd=self.dir,
                                   preexec_fn=preexec, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 255)
                self.assertTrue(p.stderr.startswith(
                    b"[ERROR] can't write to file: " + self.path(name).encode() + b"\n@ "
                    + title), p.stderr)
                self.assertEqual(self.read(name), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.txt", "dir.txt", "dir.txt~"])

    def test_read_only_folder(self):
        """The journal goes to the user's state folder on the same file system; a backup, or
        a journal with no state folder to go to, cannot be written: the file is left."""
        os.chmod(self.dir, 0o755)
        os.mkdir(self.path("home"))
        if os.geteuid() == 0:
            os.chown(self.path("home"), 65534, 65534)
        self.write("sub/a.txt", "teh")
        os.chmod(self.path("sub/a.txt"), 0o666)
        os.chmod(self.path("sub"), 0o555)

        def as_nobody():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        def qln(home, *extra):
            env = dict(os.environ, HOME=home)
            env.pop("XDG_STATE_HOME", None)
            return subprocess.run([readable_qln(), "sub/a.txt", "-f:teh", "-t:the"] + list(extra),
                                  cwd=self.dir, preexec_fn=as_nobody, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        for home, extra in [(self.path("home"), ["-bak"]), ("/nonexistent", [])]:
            with self.subTest(home=home, extra=extra):
                p = qln(home, *extra)
                self.assertEqual(p.returncode, 255)
                self.assertTrue(p.stderr.startswith(
                    b"[ERROR] can't write to file: " + self.path("sub/a.txt").encode()
                    + b"\n@ C"), p.stderr)
                self.assertIn(b"Permission denied", p.stderr)
                self.assertEqual(self.read("sub/a.txt"), b"teh")
                self.assertEqual(os.listdir(self.path("sub")), ["a.txt"])
        p = qln(self.path("home"))
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(self.read("sub/a.txt"), b"the")
        self.assertEqual(os.listdir(self.path("home/.local/state/qln")), [])
        self.assertEqual(os.stat(self.path("home/.local/state/qln")).st_mode & 0o777, 0o700)
        os.chmod(self.path("sub"), 0o755)

    def test_journal_in_the_state_folder_is_recovered(self):
        os.chmod(self.dir, 0o755)
        home = self.path("home")
        os.mkdir(home)
        if os.geteuid() == 0:
            os.chown(home, 65534, 65534)
        original = big_text(1_000_000, 2)
        self.write("sub/big.txt", original)
        if os.geteuid() == 0:
            os.chown(self.path("sub/big.txt"), 65534, 65534)
        os.chmod(self.path("sub"), 0o555)
        env = dict(os.environ, HOME=home)
        env.pop("XDG_STATE_HOME", None)

        def as_nobody():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        st = os.stat(self.path("sub/big.txt"))
        journal = os.path.join(home, ".local/state/qln",
                               "%x-%x.qln-journal" % (st.st_dev, st.st_ino))
        if not kill_inside_rewrite(["sub/big.txt", "-f:fox", "-t:FOXFOXFOX"],
                                   self.path("sub/big.txt"), original, journal,
                                   qln=readable_qln(), cwd=self.dir, preexec_fn=as_nobody,
                                   env=env):
            self.skipTest("no kill landed inside a rewrite")
        p = subprocess.run([readable_qln(), "-recover", "sub"], cwd=self.dir, preexec_fn=as_nobody,
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr),
                         (0, b"[RECOVERED] " + self.path("sub/big.txt").encode() + b"\n"))
        self.assertEqual(self.read("sub/big.txt"), original)
        self.assertFalse(os.path.exists(journal))
        os.chmod(self.path("sub"), 0o755)


class JournalNames(ScratchTest):
    def test_link_at_the_journal_name_is_never_followed(self):
        self.write("a.txt", "teh")
        self.write("target", "keep")
        os.symlink(self.path("target"), journal_of(self.path("a.txt")))
        status, _, err = self.qln("a.txt", "-f:teh", "-t:the")
        self.assertEqual((status, err), (255, b"[ERROR] journal not trusted: " + journal_of(
            self.path("a.txt")).encode() + b" (owner, links or checksum)\n"))
        self.assertEqual((self.read("a.txt"), self.read("target")), (b"teh", b"keep"))

    def test_journals_are_never_inputs(self):
        self.write("a.txt", "teh")
        self.write(".a.txt.qln-journal", b"QLNJ")  # made but never filled: the file is whole
        status, out, err = self.qln("*", "-f:teh", "-t:the", "-frc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"\n## 1 replacements in file: " + self.path("a.txt").encode()
                         + b"\n")
        self.assertEqual(os.listdir(self.dir), ["a.txt"])


class RewritesThatChangeNoByte(ScratchTest):
    def test_file_is_still_rewritten(self):
        # A replacement equal to its match changes no byte, so nothing is written or journaled;
        # the file still reads as rewritten, as a write would leave it.
        for args in (["-r:a", "-t:a"], ["-f:a", "-t:a"]):
            with self.subTest(args=args):
                path = self.write("m.txt", b"banana\n")
                os.utime(path, (1577836800, 1577836800))
                status, out, err = self.qln("m.txt", *args)
                self.assertEqual((status, out, err), (0, b"", b""))
                self.assertEqual(self.read("m.txt"), b"banana\n")
                self.assertGreater(os.stat(path).st_mtime, 1577836800 + 86400)
                self.assertFalse(os.path.exists(journal_of(path)))


class StandardOutputErrors(ScratchTest):
    def test_full_device_gives_exit_minus_one(self):
        self.write("a.txt", "teh")
        with open("/dev/full", "wb") as full:
            for args in [["a.txt", "-f:teh", "-t:the", "-frc", "-trc"],
                         ["-f:x", "-t:y"], ["-h"]]:
                with self.subTest(args=args):
                    p = subprocess.run([QLN] + args, cwd=self.dir, stdout=full,
                                       stderr=subprocess.PIPE, input=b"x")
                    self.assertEqual(p.returncode, 255)
                    self.assertTrue(p.stderr.startswith(
                        b"[FATAL ERROR] Vell runtime lib error: CSysFile::Write - error writing "
                        b"file\n  file name  = <standard output>\n"), p.stderr)
        self.assertEqual(self.read("a.txt"), b"the")


if __name__ == "__main__":
    unittest.main()
