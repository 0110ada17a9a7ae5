"""A user who may write into a folder, but not into the files and folders outside it, swaps
names there while root runs qln on it: links flipped in under a found name, folders flipped for
links to a root-only folder, and a folder replaced right after qln opened a file in it. Root's
files are never changed and nothing is created in root's folders, in every run.

The attacker is a user that no account on the machine has, taken by a forked child of the
test; the tests need root for that and skip without it."""
import ctypes
import os
import signal
import struct
import subprocess
import threading
import time
import unittest

from attacker import ATTACKER, GROUP, become, forged_journal, why_no_other_user
from qlntest import QLN, ScratchTest

libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_EXCHANGE = 2
IN_OPEN = 0x20
RUNS = 1000
RUNNERS = 4


def exchange(a, b, dir_fd=AT_FDCWD):
    """Swaps the two names in one step, so qln sees either order but never a gap."""
    if libc.renameat2(dir_fd, a.encode(), dir_fd, b.encode(), RENAME_EXCHANGE) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), a)


class Attack(ScratchTest):
    def setUp(self):
        reason = why_no_other_user()
        if reason:
            self.skipTest(reason)
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.victim_dir = self.path("victim")
        os.mkdir(self.victim_dir, 0o700)
        self.victim = self.write("victim/secret.txt", "key")
        os.chmod(self.victim, 0o600)
        self.attackers = []

    def tearDown(self):
        for pid in self.attackers:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        super().tearDown()

    def attacker_folder(self, name):
        path = self.path(name)
        os.mkdir(path)
        os.chown(path, ATTACKER, GROUP)
        return path

    def as_attacker(self, body, *args):
        """Runs `body(*args)` in a child under the attacker's user id; returns its pid."""
        pid = os.fork()
        if pid == 0:
            try:
                become(ATTACKER, GROUP)()
                body(*args)
            finally:
                os._exit(0)
        self.attackers.append(pid)
        return pid

    def victim_state(self):
        st = os.stat(self.victim_dir)
        with open(self.victim, "rb") as f:
            return sorted(os.listdir(self.victim_dir)), st.st_mtime_ns, f.read()

    def run_root(self, args, cwd, stdin=b"", env=None, errors=None):
        p = subprocess.run([QLN] + args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE,
                           env=dict(os.environ, LC_ALL="C.UTF-8", **(env or {})))
        if errors is not None:
            errors.append(p.stderr)
        return p.returncode

    def race(self, folders, args, stdin=b""):
        """Root's runs of qln in each of `folders`, RUNS in all over RUNNERS threads, while
        the attackers swap; returns how many runs replaced something."""
        before = self.victim_state()
        replaced = []

        def runner(folder):
            n = 0
            for _ in range(RUNS // len(folders)):
                n += self.run_root(args, folder, stdin) == 0
            replaced.append(n)

        threads = [threading.Thread(target=runner, args=(f,)) for f in folders]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(self.victim_state(), before)
        return sum(replaced)


def flip_file(folder, victim):
    """A fresh file of the attacker's, then a link to the victim, under one name, forever."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    while True:
        with open(os.open("new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd),
                  "wb") as f:
            f.write(b"key")
        os.rename("new", "a.txt", src_dir_fd=fd, dst_dir_fd=fd)
        os.symlink(victim, "link", dir_fd=fd)
        os.rename("link", "a.txt", src_dir_fd=fd, dst_dir_fd=fd)


def flip_folder(folder, victim_dir):
    """The attacker's own sub-folder and a link to the victim's folder, exchanged forever; the
    own folder's file is put back as it was now and then."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    own = os.open(os.path.join(folder, "sub"), os.O_RDONLY | os.O_DIRECTORY)
    os.symlink(victim_dir, "out", dir_fd=fd)
    i = 0
    while True:
        exchange("sub", "out", fd)
        i += 1
        if i % 16 == 0:
            with open(os.open("new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=own),
                      "wb") as f:
                f.write(b"key")
            os.rename("new", "secret.txt", src_dir_fd=own, dst_dir_fd=own)


class LinkRaces(Attack):
    def file_folders(self):
        folders = [self.attacker_folder("a%d" % i) for i in range(RUNNERS)]
        for f in folders:
            self.as_attacker(flip_file, f, self.victim)
        return folders

    def folder_folders(self):
        folders = [self.attacker_folder("s%d" % i) for i in range(RUNNERS)]
        for f in folders:
            os.mkdir(os.path.join(f, "sub"))
            with open(os.path.join(f, "sub", "secret.txt"), "wb") as out:
                out.write(b"key")
            os.chown(os.path.join(f, "sub"), ATTACKER, GROUP)
            os.chown(os.path.join(f, "sub", "secret.txt"), ATTACKER, GROUP)
            self.as_attacker(flip_folder, f, self.victim_dir)
        return folders

    def test_wildcard_walk(self):
        self.assertGreater(self.race(self.file_folders(), ["*.txt", "-f:key", "-t:KEY"]), 0)

    def test_files0_list(self):
        folders = self.file_folders()
        self.assertGreater(self.race(folders, ["-files0:-", "-f:key", "-t:KEY"],
                                     stdin=b"a.txt\0"), 0)

    def test_files0_list_through_a_flipped_folder(self):
        folders = self.folder_folders()
        self.assertGreater(self.race(folders, ["-files0:-", "-f:key", "-t:KEY"],
                                     stdin=b"sub/secret.txt\0"), 0)

    def test_sub_folders_walk(self):
        folders = self.folder_folders()
        self.assertGreater(self.race(folders, ["*.txt", "-s", "-f:key", "-t:KEY"]), 0)


def swap_after_open(folder, victim_dir, ready):
    """Waits until a process opens `folder`/evil, then puts a link to the victim's folder in
    the folder's place."""
    ino = libc.inotify_init1(0)
    libc.inotify_add_watch(ino, folder.encode(), IN_OPEN)
    os.write(ready, b"!")
    while True:
        events = os.read(ino, 65536)
        at = 0
        while at < len(events):
            _, mask, _, length = struct.unpack_from("iIII", events, at)
            name = events[at + 16:at + 16 + length].rstrip(b"\0")
            at += 16 + length
            if mask & IN_OPEN and name == b"evil":
                os.rename(folder, folder + ".old")
                os.symlink(victim_dir, folder)
                return


class FolderSwappedAfterTheOpen(Attack):
    def swapped_run(self, name, args, text):
        """One run of root's qln on `name`/evil while the attacker swaps `name` right after
        the open; False when the swap came only after qln was done."""
        # The attacker's own folder, holding the folder to swap.
        self.attacker_folder(name)
        folder = self.attacker_folder(name + "/A")
        evil = self.write(name + "/A/evil", text)
        os.chown(evil, ATTACKER, GROUP)
        ready_read, ready_write = os.pipe()
        pid = self.as_attacker(swap_after_open, folder, self.victim_dir, ready_write)
        os.close(ready_write)
        self.assertEqual(os.read(ready_read, 1), b"!")
        os.close(ready_read)
        status = self.run_root([a.replace("A/", name + "/A/") for a in args]
                               + ["-f:key", "-t:keys"], self.dir)
        os.waitpid(pid, 0)
        self.attackers.remove(pid)
        self.assertEqual(status, 0)
        return os.path.islink(folder)

    def test_journal_and_backup_stay_in_the_folder_of_the_file(self):
        os.chmod(self.victim_dir, 0o755)
        with open(os.path.join(self.victim_dir, "evil~"), "wb") as f:
            f.write(b"root's own backup")
        text = b"key " * 4_000_000
        runs = 0
        for args in (["A/evil"], ["A/*"], ["A/evil", "-bak"], ["A/*", "-bak"]):
            with self.subTest(args=args):
                before = self.victim_state()
                for attempt in range(5):
                    runs += 1
                    name = "A%d" % runs
                    if self.swapped_run(name, args, text):
                        break
                else:
                    self.fail("no swap landed while qln was running")
                self.assertEqual(self.victim_state(), before)
                with open(os.path.join(self.victim_dir, "evil~"), "rb") as f:
                    self.assertEqual(f.read(), b"root's own backup")
                # The file was rewritten where it is, its backup beside it.
                self.assertEqual(self.read(name + "/A.old/evil"),
                                 text.replace(b"key", b"keys"))
                expected = ["evil", "evil~"] if "-bak" in args else ["evil"]
                self.assertEqual(sorted(os.listdir(self.path(name + "/A.old"))), expected)


IN_ACCESS = 0x01
IN_CREATE = 0x100
IN_NONBLOCK = 0o4000
SECONDS = 3


def keep_exchanging(folder, a, b, touched=None):
    """Exchanges the names `a` and `b` in `folder` forever; with `touched`, a file whose change
    time moves each time, so no run can take it as unchanged since it began."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    held = os.open(touched, os.O_RDONLY) if touched else None
    i = 0
    while True:
        exchange(a, b, fd)
        i += 1
        if held is not None:
            os.fchmod(held, 0o644 if i % 2 else 0o664)


class JournalLookupRaces(Attack):
    """A journal is looked for, read and removed only where the file and the state folder were
    found: never through a name that an attacker swapped for a link to their own folder, where
    a journal forged for root's file waits (refused as theirs, but never even to be opened)."""

    def watched(self, folder):
        """An inotify descriptor that hears of any open, read or new entry in `folder`."""
        ino = libc.inotify_init1(IN_NONBLOCK)
        self.assertGreaterEqual(ino, 0)
        self.assertGreaterEqual(
            libc.inotify_add_watch(ino, folder.encode(), IN_OPEN | IN_ACCESS | IN_CREATE), 0)
        return ino

    def heard(self, ino):
        """The names that the watch heard of (the folder itself as "."), once each."""
        try:
            events = os.read(ino, 65536)
        except BlockingIOError:
            events = b""
        finally:
            os.close(ino)
        names, at = set(), 0
        while at < len(events):
            length = struct.unpack_from("iIII", events, at)[3]
            names.add(events[at + 16:at + 16 + length].rstrip(b"\0").decode() or ".")
            at += 16 + length
        return sorted(names)

    def race_for(self, arg_sets, cwd, env=None):
        """Root's runs of qln, each argument set in turn, on RUNNERS threads for SECONDS each;
        returns the standard errors of the runs that met a journal or put an original back."""
        errors = []
        for args in arg_sets:
            end = time.monotonic() + SECONDS

            def runner():
                while time.monotonic() < end:
                    self.run_root(args, cwd, env=env, errors=errors)

            threads = [threading.Thread(target=runner) for _ in range(RUNNERS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        return [e for e in errors if b"journal" in e or b"[RECOVERED]" in e]

    def plant(self, folder, name, victim):
        """A journal forged for `victim`, the attacker's, as `folder`/`name`."""
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(forged_journal(victim, b"evil"))
        os.chown(path, ATTACKER, GROUP)

    def test_the_state_folder_swapped_for_a_link(self):
        # $XDG_STATE_HOME kept from the attacker's environment: they own the folder holding
        # root's private state folder, and can rename it.
        home = self.attacker_folder("home")
        os.mkdir(os.path.join(home, "qln"), 0o700)
        evil = self.attacker_folder("evil")
        st = os.stat(self.victim)
        self.plant(evil, "%x-%x.qln-journal" % (st.st_dev, st.st_ino), self.victim)
        os.symlink(evil, os.path.join(home, "link"))
        os.lchown(os.path.join(home, "link"), ATTACKER, GROUP)
        # A second name sends the victim's journal to the state folder when it is rewritten.
        os.link(self.victim, os.path.join(self.victim_dir, "second.txt"))
        ino = self.watched(evil)
        self.as_attacker(keep_exchanging, home, "qln", "link")
        met = self.race_for([[self.victim, "-f:zzz", "-t:y"], ["-recover", self.victim_dir],
                             [self.victim, "-f:key", "-t:key"]],
                            self.dir, env={"XDG_STATE_HOME": home})
        self.assertEqual(met, [])
        self.assertEqual(self.heard(ino), [])
        self.assertEqual(sorted(os.listdir(self.victim_dir)), ["second.txt", "secret.txt"])
        self.assertEqual(self.read(self.victim), b"key")

    def test_the_files_folder_swapped_after_the_walk_entered_it(self):
        top = self.attacker_folder("top")
        folder = self.attacker_folder("top/A")
        evil = self.write("top/A/evil", "key")
        os.chown(evil, ATTACKER, GROUP)
        # The attacker's other folder, outside the walked one, with a journal for their file.
        other = self.attacker_folder("other")
        self.write("other/evil", "key")
        os.chown(os.path.join(other, "evil"), ATTACKER, GROUP)
        self.plant(other, ".evil.qln-journal", evil)
        os.symlink(other, os.path.join(top, "B"))
        os.lchown(os.path.join(top, "B"), ATTACKER, GROUP)
        ino = self.watched(other)
        self.as_attacker(keep_exchanging, top, "A", "B", evil)
        met = self.race_for([["-s", "*", "-f:key", "-t:key"], ["-recover", "-s", "."]], top)
        self.assertEqual(met, [])
        self.assertEqual(self.heard(ino), [])
        self.assertEqual(self.read("other/evil"), b"key")


if __name__ == "__main__":
    unittest.main()
