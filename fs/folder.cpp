// Folders held by descriptor: opening, the bounded cache of descriptors, reopening by place.
#include "fs/folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Vell {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The path the kernel gives for the open `fd`, empty when it gives none (no /proc, too long).
nbuffer path_of_descriptor(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(link, buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size() || buf[0] != '/')
        return nbuffer();
    return nbuffer(buf.data(), uint32_t(n));
}

bool same(const struct stat& st, uint64_t device, uint64_t inode) {
    return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

} // namespace

CFd& CFd::operator=(CFd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0)
            close(fd);
        fd = other.Release();
    }
    return *this;
}

CFd::~CFd() {
    if (fd >= 0)
        close(fd);
}

// The descriptors kept open, most recently opened first; roots are kept apart and never closed
// here. The bound leaves most of the process's descriptors to files, journals and backups.
struct FolderCache {
    std::mutex lock;
    std::list<const CFolder*> open;

    static FolderCache& Get() {
        static FolderCache cache;
        return cache;
    }

    static size_t limit() {
        struct rlimit r;
        rlim_t soft = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
        return size_t(std::clamp<rlim_t>(soft / 4, 8, 4096));
    }

    // Holds `f`'s descriptor `d`, closing the oldest ones beyond the bound that no lease holds.
    void Keep(const CFolder& f, int d) {
        f.fd.store(d);
        open.push_front(&f);
        f.place = open.begin();
        const size_t bound = limit();
        for (auto it = open.end(); open.size() > bound && it != open.begin();) {
            const CFolder* last = *--it;
            // Taken first, then the leases counted: a lease taken meanwhile either saw the
            // descriptor (and is counted here) or saw none and waits for this lock.
            const int held = last->fd.exchange(-1);
            if (last->pins.load() != 0) {
                last->fd.store(held);
                continue;
            }
            close(held);
            it = open.erase(it);
        }
    }
};

CFolder::CLease::CLease(CLease&& other) noexcept
    : folder(std::exchange(other.folder, nullptr)), fd(std::exchange(other.fd, -1)) {}

CFolder::CLease& CFolder::CLease::operator=(CLease&& other) noexcept {
    if (this != &other) {
        if (folder)
            folder->pins.fetch_sub(1);
        folder = std::exchange(other.folder, nullptr);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

CFolder::CLease::~CLease() {
    if (folder)
        folder->pins.fetch_sub(1);
}

CFolder::CFolder(FolderRef parent_folder, nbuffer folder_name, const struct stat& st, bool linked,
                 int descriptor)
    : parent(std::move(parent_folder)), root(parent ? &parent->Root() : nullptr),
      name(std::move(folder_name)), device(uint64_t(st.st_dev)), inode(uint64_t(st.st_ino)),
      via_link(linked) {
    if (!parent) {
        fd.store(descriptor);
        real_root = path_of_descriptor(descriptor);
        if (real_root.empty() || real_root[real_root.size() - 1] != '/')
            real_root.push_back('/');
        if (real_root.size() == 1 && name != wrap("/"))
            real_root.clear(); // unknown: no link is taken as inside
        return;
    }
    FolderCache& cache = FolderCache::Get();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.Keep(*this, descriptor);
}

CFolder::~CFolder() {
    if (!parent) {
        close(fd.load());
        return;
    }
    {
        FolderCache& cache = FolderCache::Get();
        std::lock_guard<std::mutex> hold(cache.lock);
        if (fd.load() >= 0) {
            cache.open.erase(place);
            close(fd.load());
        }
    }
    // Parents are let go in a loop here: a chain thousands of folders deep would otherwise
    // take one call frame per folder.
    static thread_local std::vector<FolderRef>* releasing = nullptr;
    if (releasing) {
        releasing->push_back(std::move(parent));
        return;
    }
    std::vector<FolderRef> pending{std::move(parent)};
    releasing = &pending;
    while (!pending.empty()) {
        FolderRef next = std::move(pending.back());
        pending.pop_back();
        next.reset();
    }
    releasing = nullptr;
}

FolderRef CFolder::OpenRoot(const nbuffer& dir_path) {
    nbuffer p(dir_path.c_str(), dir_path.size());
    CFd fd(open(p.c_str(), FOLDER_FLAGS));
    // A folder that may be passed through but not read still leads to its files.
    if (!fd && errno == EACCES)
        fd = CFd(open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0)
        return nullptr;
    return std::make_shared<const CFolder>(nullptr, p, st, false, fd.Release());
}

FolderRef CFolder::OpenSub(const FolderRef& parent, const nbuffer& name, bool via_link) {
    CLease in = parent->Hold();
    if (!in)
        return nullptr;
    nbuffer n(name.c_str(), name.size());
    CFd fd(openat(in.Get(), n.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
    if (!fd && via_link && (errno == ELOOP || errno == ENOTDIR)) {
        fd = CFd(openat(in.Get(), n.c_str(), FOLDER_FLAGS));
        if (fd && !parent->Root().Holds(fd.Get())) {
            errno = EXDEV;
            return nullptr;
        }
    } else {
        via_link = false;
    }
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0)
        return nullptr;
    return std::make_shared<const CFolder>(parent, n, st, via_link, fd.Release());
}

// Opens this folder again from its parent (whose descriptor is held or opened again the same
// way); the cache's lock is held. Returns the descriptor held, or -1 with errno set.
int CFolder::reopen_locked() const {
    // Up to the nearest folder still open, then down again, so no depth needs the call stack.
    std::vector<const CFolder*> chain;
    for (const CFolder* f = this; f->fd.load() < 0; f = f->parent.get())
        chain.push_back(f);
    FolderCache& cache = FolderCache::Get();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CFolder& f = **it;
        int flags = FOLDER_FLAGS | (f.via_link ? 0 : O_NOFOLLOW);
        // The parent was just opened, or is open: closing to make room takes the oldest.
        int d = openat(f.parent->fd.load(), f.name.c_str(), flags);
        struct stat st;
        if (d >= 0 && (fstat(d, &st) != 0 || !same(st, f.device, f.inode))) {
            close(d);
            d = -1;
            errno = ENOENT; // not the folder that was reached here
        }
        if (d < 0)
            return -1;
        cache.Keep(f, d);
    }
    return fd.load();
}

CFolder::CLease CFolder::Hold() const {
    if (!parent)
        return CLease(nullptr, fd.load());
    pins.fetch_add(1);
    if (int held = fd.load(); held >= 0)
        return CLease(this, held);
    FolderCache& cache = FolderCache::Get();
    std::lock_guard<std::mutex> hold(cache.lock);
    int held = fd.load();
    if (held < 0)
        held = reopen_locked();
    if (held < 0) {
        const int error = errno;
        pins.fetch_sub(1);
        errno = error;
        return CLease();
    }
    return CLease(this, held);
}

CFd CFolder::OpenForListing() const {
    CLease held = Hold();
    return held ? CFd(openat(held.Get(), ".", FOLDER_FLAGS)) : CFd();
}

nbuffer CFolder::Path() const {
    std::vector<const CFolder*> chain;
    for (const CFolder* f = this; f; f = f->parent.get())
        chain.push_back(f);
    nbuffer out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out.append((*it)->name);
        if (out.empty() || out[out.size() - 1] != '/')
            out.push_back('/');
    }
    return out;
}

bool CFolder::Holds(int target) const {
    const nbuffer& top = Root().real_root;
    nbuffer at = path_of_descriptor(target);
    return !top.empty() && at.size() > top.size() &&
           std::memcmp(at.c_str(), top.c_str(), top.size()) == 0;
}

} // namespace Vell
