"""Journals that another user planted or changed are never applied: root's runs in folders an
attacker can write to (sticky or group-writable), -recover through links, a state folder that
is not the user's own, a damaged journal. The victim file never changes."""
import os
import stat
import unittest

from attacker import ATTACKER, GROUP, as_user, forged_journal, why_no_other_user
from qlntest import ScratchTest, run
from test_journal import big_text, journal_of, kill_inside_rewrite

VICTIM = b"root's settings\n"
EVIL = b"attacker's bytes\n"


def untrusted(journal):
    return b"[ERROR] journal not trusted: " + journal.encode() + b" (owner, links or checksum)\n"


class AttackerTest(ScratchTest):
    def setUp(self):
        reason = why_no_other_user()
        if reason:
            self.skipTest(reason)
        super().setUp()
        os.chmod(self.dir, 0o755)

    def shared_folder(self, kind):
        """A folder the attacker may write to: sticky and world-writable, or writable by a
        group they are in."""
        folder = self.path(kind)
        os.mkdir(folder)
        if kind == "sticky":
            os.chmod(folder, 0o1777)
        else:
            os.chown(folder, 0, GROUP)
            os.chmod(folder, 0o775)
        return folder

    def plant(self, path, data):
        """Writes `path` as the attacker."""
        def write():
            with open(path, "wb") as f:
                f.write(data)
        self.assertTrue(as_user(ATTACKER, ATTACKER, write, groups=[GROUP]), path)

    def victim(self, folder, mode=0o644):
        path = os.path.join(folder, "victim.conf")
        with open(path, "wb") as f:
            f.write(VICTIM)
        os.chmod(path, mode)
        return path

    def assert_untouched(self, path, mode=0o644):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), VICTIM)
        st = os.stat(path)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode), st.st_size),
                         (0, mode, len(VICTIM)))


class ForgedJournals(AttackerTest):
    """Root meets a journal that the attacker wrote for root's file: reported, never applied,
    and left where it is; run after run."""

    def test_a_forgery_is_refused_by_every_kind_of_run(self):
        for kind in ["sticky", "group"]:
            folder = self.shared_folder(kind)
            victim = self.victim(folder)
            journal = journal_of(victim)
            self.plant(journal, forged_journal(victim, EVIL))
            runs = [["victim.conf", "-f:settings", "-t:SETTINGS"],
                    ["*.conf", "-f:settings", "-t:SETTINGS"],
                    ["*", "-s", "-f:settings", "-t:SETTINGS"],
                    ["-recover"], ["-recover", folder], ["-recover", "-s", folder],
                    ["-recover", "victim.conf"]]
            for args in runs:
                with self.subTest(kind=kind, args=args):
                    status, out, err = run(args, cwd=folder)
                    self.assertEqual((status, out, err), (255, b"", untrusted(journal)))
                    self.assert_untouched(victim)
                    self.assertEqual(os.stat(journal).st_uid, ATTACKER)

    def test_forged_headers_are_refused(self):
        folder = self.shared_folder("sticky")
        victim = self.victim(folder)
        st = os.stat(victim)
        cases = [("birth 0", {"birth": 0}), ("wrong device", {"device": st.st_dev ^ 1}),
                 ("size 0", {"original_size": 0}), ("size 2^40", {"original_size": 1 << 40})]
        for name, forgery in cases:
            with self.subTest(name):
                journal = journal_of(victim)
                self.plant(journal, forged_journal(victim, EVIL, **forgery))
                status, _, err = run(["-recover", folder])
                self.assertEqual((status, err), (255, untrusted(journal)))
                self.assert_untouched(victim)
                os.unlink(journal)

    def test_a_setuid_file_keeps_its_bytes(self):
        folder = self.shared_folder("group")
        victim = self.victim(folder, 0o4755)
        journal = journal_of(victim)
        self.plant(journal, forged_journal(victim, EVIL))
        status, _, err = run(["victim.conf", "-f:settings", "-t:SETTINGS"], cwd=folder)
        self.assertEqual((status, err), (255, untrusted(journal)))
        self.assert_untouched(victim, 0o4755)

    def test_only_the_owner_check_stops_the_forgery(self):
        """The same forged bytes, were they root's, pass every other check: applied. A second
        link or write access for others is enough to refuse them again."""
        folder = self.shared_folder("group")
        victim = self.victim(folder)
        journal = journal_of(victim)
        for spoil, expected in [(lambda: os.link(journal, self.path("second")), 255),
                                (lambda: os.chmod(journal, 0o666), 255), (None, 0)]:
            with self.subTest(spoiled=spoil is not None):
                with open(journal, "wb") as f:
                    f.write(forged_journal(victim, EVIL))
                os.chmod(journal, 0o600)
                if spoil:
                    spoil()
                status, _, err = run(["-recover", folder])
                if expected:
                    self.assertEqual((status, err), (255, untrusted(journal)))
                    self.assert_untouched(victim)
                    os.unlink(journal)
                    if os.path.exists(self.path("second")):
                        os.unlink(self.path("second"))
                else:
                    self.assertEqual((status, err), (0, b"[RECOVERED] " + victim.encode() + b"\n"))
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), EVIL)


class RecoverThroughLinks(AttackerTest):
    def test_recover_never_follows_a_link(self):
        """A link to a root-only file beside a journal for that file: refused in each form of
        -recover, even for a journal that is root's own."""
        secret_dir = self.path("root-only")
        os.mkdir(secret_dir, 0o700)
        secret = self.victim(secret_dir)
        folder = self.shared_folder("sticky")
        link = os.path.join(folder, "notes.conf")
        journal = journal_of(link)
        as_user(ATTACKER, ATTACKER, lambda: os.symlink(secret, link))
        for owner in [ATTACKER, 0]:
            with open(journal, "wb") as f:
                f.write(forged_journal(secret, EVIL))
            os.chown(journal, owner, owner)
            for args in [["-recover", folder], ["-recover", "-s", self.dir],
                         ["-recover", link]]:
                with self.subTest(owner=owner, args=args):
                    status, out, err = run(args, cwd=self.dir)
                    self.assertEqual((status, out, err), (255, b"", untrusted(journal)))
                    self.assert_untouched(secret)
            os.unlink(journal)


class PlantedStateFolder(AttackerTest):
    def test_a_state_folder_of_someone_else_is_ignored(self):
        """$XDG_STATE_HOME kept from the attacker's environment: their journal for a root-only
        file there is never applied; nor one in a folder others can write to."""
        secret_dir = self.path("root-only")
        os.mkdir(secret_dir, 0o700)
        secret = self.victim(secret_dir)
        st = os.stat(secret)
        name = "%x-%x.qln-journal" % (st.st_dev, st.st_ino)
        evil = self.path("evil")
        os.mkdir(evil)
        os.chown(evil, ATTACKER, ATTACKER)

        # As if the attacker knew the file's identity, which its folder hides from them.
        forgery = forged_journal(secret, EVIL)

        def plant():
            os.mkdir(os.path.join(evil, "qln"), 0o755)
            with open(os.path.join(evil, "qln", name), "wb") as f:
                f.write(forgery)
        self.assertTrue(as_user(ATTACKER, ATTACKER, plant))
        os.mkdir(self.path("open"))
        os.mkdir(self.path("open/qln"))
        os.chmod(self.path("open/qln"), 0o777)
        with open(self.path("open/qln", name), "wb") as f:
            f.write(forgery)
        for home in [evil, self.path("open")]:
            warning = (b"[WARNING] state folder ignored: " + os.path.join(home, "qln").encode()
                       + b" (owner or permissions)\n")
            env = {"XDG_STATE_HOME": home}
            for args, expected in [(["-recover", secret_dir], 1), (["-recover", secret], 1),
                                   ([secret, "-f:zzz", "-t:y"], 1)]:
                with self.subTest(home=home, args=args):
                    status, out, err = run(args, cwd=self.dir, env=env)
                    self.assertEqual((status, out, err), (expected, b"", warning))
                    self.assert_untouched(secret)

    def test_a_state_folder_made_by_qln_is_private(self):
        os.mkdir(self.path("home"))
        self.victim(self.dir)
        os.link(self.path("victim.conf"), self.path("second.conf"))
        status, _, err = run(["victim.conf", "-f:settings", "-t:SETTINGS"], cwd=self.dir,
                             env={"XDG_STATE_HOME": self.path("home")})
        self.assertEqual((status, err), (0, b""))
        st = os.lstat(self.path("home/qln"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o700))


class DamagedJournals(ScratchTest):
    def test_a_flipped_body_bit_is_refused(self):
        original = big_text(1_000_000, 6)
        path = self.write("big.txt", original)
        journal = journal_of(path)
        if not kill_inside_rewrite(["big.txt", "-f:fox", "-t:FOXFOXFOX"], path, original,
                                   journal, cwd=self.dir):
            self.skipTest("no kill landed inside a rewrite")
        with open(journal, "r+b") as f:
            f.seek(64 + 5000)
            byte = f.read(1)
            f.seek(64 + 5000)
            f.write(bytes([byte[0] ^ 0x10]))
        before = self.read("big.txt")
        status, out, err = self.qln("-recover")
        self.assertEqual((status, out, err), (255, b"", untrusted(journal)))
        self.assertEqual(self.read("big.txt"), before)
        self.assertTrue(os.path.exists(journal))


if __name__ == "__main__":
    unittest.main()
