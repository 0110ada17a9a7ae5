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

// The descriptors kept open, most recently used first; roots are kept apart and never closed
// here. The bound leaves most of the process's descriptors to files, journals and backups.
struct FolderCache {
    std::mutex lock;
    std::list<const CFolder*> open;
    size_t limit = 0;

    static FolderCache& Get() {
        static FolderCache cache;
        return cache;
    }

    FolderCache() {
        struct rlimit r;
        rlim_t soft = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
        limit = size_t(std::clamp<rlim_t>(soft / 4, 8, 4096));
    }

    // Holds `f`'s descriptor, closing the least recently used ones beyond the bound.
    void Keep(const CFolder& f) {
        open.push_front(&f);
        f.place = open.begin();
        while (open.size() > limit) {
            const CFolder* last = open.back();
            open.pop_back();
            close(last->fd);
            last->fd = -1;
        }
    }
    void Touch(const CFolder& f) { open.splice(open.begin(), open, f.place); }
};

CFolder::CFolder(FolderRef parent_folder, nbuffer folder_name, const struct stat& st, bool linked,
                 int descriptor)
    : parent(std::move(parent_folder)), root(parent ? &parent->Root() : nullptr),
      name(std::move(folder_name)), device(uint64_t(st.st_dev)), inode(uint64_t(st.st_ino)),
      via_link(linked) {
    if (!parent) {
        fd = descriptor;
        real_root = path_of_descriptor(fd);
        if (real_root.empty() || real_root[real_root.size() - 1] != '/')
            real_root.push_back('/');
        if (real_root.size() == 1 && name != wrap("/"))
            real_root.clear(); // unknown: no link is taken as inside
        return;
    }
    FolderCache& cache = FolderCache::Get();
    std::lock_guard<std::mutex> hold(cache.lock);
    fd = descriptor;
    cache.Keep(*this);
}

CFolder::~CFolder() {
    if (!parent) {
        close(fd);
        return;
    }
    {
        FolderCache& cache = FolderCache::Get();
        std::lock_guard<std::mutex> hold(cache.lock);
        if (fd >= 0) {
            cache.open.erase(place);
            close(fd);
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
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0)
        return nullptr;
    return std::make_shared<const CFolder>(nullptr, p, st, false, fd.Release());
}

FolderRef CFolder::OpenSub(const FolderRef& parent, const nbuffer& name, bool via_link) {
    CFd in = parent->Open(false);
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
    for (const CFolder* f = this; f->fd < 0; f = f->parent.get())
        chain.push_back(f);
    FolderCache& cache = FolderCache::Get();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CFolder& f = **it;
        int flags = FOLDER_FLAGS | (f.via_link ? 0 : O_NOFOLLOW);
        int d = openat(f.parent->fd, f.name.c_str(), flags);
        struct stat st;
        if (d >= 0 && (fstat(d, &st) != 0 || !same(st, f.device, f.inode))) {
            close(d);
            d = -1;
            errno = ENOENT; // not the folder that was reached here
        }
        if (d < 0)
            return -1;
        f.fd = d;
        cache.Keep(f);
        // The parent just used may have been closed to make room; its child is what counts.
    }
    return fd;
}

CFd CFolder::Open(bool for_listing) const {
    // A listing needs a read position of its own; anything else takes a duplicate, cheaper.
    auto copy = [for_listing](int held) {
        return CFd(for_listing ? openat(held, ".", FOLDER_FLAGS) : fcntl(held, F_DUPFD_CLOEXEC, 0));
    };
    if (!parent)
        return copy(fd);
    FolderCache& cache = FolderCache::Get();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (fd >= 0)
        cache.Touch(*this);
    else if (reopen_locked() < 0)
        return CFd();
    return copy(fd);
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
