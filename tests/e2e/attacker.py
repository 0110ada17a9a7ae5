"""Acting as another user in the end-to-end tests: an unprivileged user of the test's own, a
copy of qln that such a user can reach, and journals forged as an attacker would forge them."""
import atexit
import ctypes
import os
import pwd
import grp
import shutil
import struct
import tempfile

from qlntest import QLN

SEAL = b"QJSEALED"


def unused_id(taken):
    """An id from 60000 up that `taken` (a function of an id) says no one has."""
    for candidate in range(60000, 65000):
        if not taken(candidate):
            return candidate
    return None


def _uid_taken(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def _gid_taken(gid):
    try:
        grp.getgrgid(gid)
        return True
    except KeyError:
        return False


# The attacker: a user and a group that no account on the machine has, so nothing of theirs
# can be at stake. Only root can become them.
ATTACKER = unused_id(_uid_taken)
GROUP = unused_id(_gid_taken)


def why_no_other_user():
    """None when the tests can act as another user; else the reason they cannot."""
    if os.geteuid() != 0:
        return "acting as another user needs root"
    if ATTACKER is None or GROUP is None:
        return "no free user or group id to act as"
    return None


def become(uid, gid, groups=()):
    """A preexec function (or a call in a forked child) that turns the process into `uid`."""
    def switch():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
    return switch


def as_user(uid, gid, action, groups=()):
    """Runs `action()` in a child process that has become `uid`; True when it raised nothing."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            become(uid, gid, groups)()
            action()
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


_readable = []


def readable_qln():
    """A copy of qln in a folder every user can reach, for runs as another user: the build
    folder may lie inside one only its owner can enter (a clone under /root)."""
    if not _readable:
        folder = tempfile.mkdtemp(prefix="qln-bin-")
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, "qln")
        shutil.copy2(QLN, copy)
        os.chmod(copy, 0o755)
        atexit.register(shutil.rmtree, folder, True)
        _readable.append(copy)
    return _readable[0]


class _StatxTimestamp(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_int64), ("tv_nsec", ctypes.c_uint32),
                ("reserved", ctypes.c_int32)]


class _Statx(ctypes.Structure):
    _fields_ = [("mask", ctypes.c_uint32), ("blksize", ctypes.c_uint32),
                ("attributes", ctypes.c_uint64), ("nlink", ctypes.c_uint32),
                ("uid", ctypes.c_uint32), ("gid", ctypes.c_uint32), ("mode", ctypes.c_uint16),
                ("spare0", ctypes.c_uint16), ("ino", ctypes.c_uint64), ("size", ctypes.c_uint64),
                ("blocks", ctypes.c_uint64), ("attributes_mask", ctypes.c_uint64),
                ("atime", _StatxTimestamp), ("btime", _StatxTimestamp),
                ("ctime", _StatxTimestamp), ("mtime", _StatxTimestamp),
                ("spare", ctypes.c_uint64 * 16)]


def birth_ns(path):
    """The file's creation time in nanoseconds as statx gives it; 0 where none is kept."""
    libc = ctypes.CDLL(None, use_errno=True)
    sx = _Statx()
    statx_btime, at_fdcwd = 0x800, -100
    if libc.statx(at_fdcwd, os.fsencode(path), 0, statx_btime, ctypes.byref(sx)) != 0:
        raise OSError(ctypes.get_errno(), "statx", path)
    if not sx.mask & statx_btime:
        return 0
    return sx.btime.tv_sec * 1_000_000_000 + sx.btime.tv_nsec


M = (1 << 64) - 1
P1, P2, P3, P4, P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                      0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M


def _round(acc, lane):
    return (_rotl((acc + lane * P2) & M, 31) * P1) & M


def xxh64(data):
    """The 64-bit xxHash of `data` with seed 0, written from its published description."""
    n, at = len(data), 0
    if n >= 32:
        v = [(P1 + P2) & M, P2, 0, (-P1) & M]
        while at + 32 <= n:
            for i in range(4):
                v[i] = _round(v[i], struct.unpack_from("<Q", data, at + 8 * i)[0])
            at += 32
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & M
        for lane in v:
            h = ((h ^ _round(0, lane)) * P1 + P4) & M
    else:
        h = P5
    h = (h + n) & M
    while at + 8 <= n:
        h = (_rotl(h ^ _round(0, struct.unpack_from("<Q", data, at)[0]), 27) * P1 + P4) & M
        at += 8
    if at + 4 <= n:
        h = (_rotl(h ^ (struct.unpack_from("<I", data, at)[0] * P1 & M), 23) * P2 + P3) & M
        at += 4
    while at < n:
        h = (_rotl(h ^ (data[at] * P5 & M), 11) * P1) & M
        at += 1
    h ^= h >> 33
    h = h * P2 & M
    h ^= h >> 29
    h = h * P3 & M
    return h ^ (h >> 32)


def _number(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def forged_journal(victim, content, original_size=None, device=None, inode=None, birth=None):
    """A sealed journal that would make `victim` hold `content` (one extent at 0) and be cut to
    `original_size` (the content's length by default): its header names the victim as stat and
    statx show it to anyone, unless told otherwise, and its checksums are right."""
    st = os.stat(victim)
    size = len(content) if original_size is None else original_size
    head = b"QLNJRNL3" + struct.pack(
        "<QQQQQ", size, st.st_dev if device is None else device,
        st.st_ino if inode is None else inode, size,
        birth_ns(victim) if birth is None else birth)
    body = _number(0) + _number(len(content)) + content if content else b""
    return head + SEAL + struct.pack("<Q", xxh64(head + body)) + body
