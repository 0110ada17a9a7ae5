// The state folder: named by the environment, made private, opened once and judged on its
// descriptor.
#include "fs/state_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

// The state folder that the environment names, not yet checked; empty when there is no home.
std::string named_state_folder() {
    std::string base;
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        base = std::string(pw->pw_dir) + "/.local/state";
    }
    return base.empty() ? base : base + "/qln";
}

// True when the folder open as `fd` is this user's and no one else can write to it, so that
// nothing in it was put there by another user.
bool is_private(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           !(st.st_mode & 022);
}

CFd open_folder(const std::string& folder) {
    return CFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Makes the missing folders of `folder`, itself last, private to the user.
void make_folders(const std::string& folder) {
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        if (mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (at == std::string::npos)
            return;
    }
}

// The run's state folder, once it was opened (a folder, private or not), or refused (a link or
// anything else in its place): it stays what this run first found.
struct OpenedStateFolder {
    std::mutex lock;
    std::string named;
    StateFolderRef folder;
    bool refused = false;
};

OpenedStateFolder& opened() {
    static OpenedStateFolder o;
    return o;
}

// The state folder as opened for the run (null when it could not be opened), and whether the
// name is there at all.
StateFolderRef lookup(bool create, bool& there) {
    OpenedStateFolder& o = opened();
    std::lock_guard<std::mutex> hold(o.lock);
    const std::string named = named_state_folder();
    there = false;
    if (named.empty())
        return nullptr;
    if (named != o.named) {
        o.named = named;
        o.folder = nullptr;
        o.refused = false;
    }
    if (o.refused) {
        there = true;
        return nullptr;
    }
    if (!o.folder) {
        CFd fd = open_folder(named);
        if (!fd && errno == ENOENT && create) {
            make_folders(named);
            fd = open_folder(named);
        }
        if (!fd) {
            there = o.refused = errno != ENOENT;
            return nullptr;
        }
        o.folder = std::make_shared<const CStateFolder>(std::move(fd), named);
    }
    there = true;
    return o.folder;
}

} // namespace

StateFolderRef CStateFolder::Open(bool create) {
    bool there = false;
    StateFolderRef folder = lookup(create, there);
    return folder && is_private(folder->Get()) ? folder : nullptr;
}

std::string CStateFolder::Ignored() {
    bool there = false;
    StateFolderRef folder = lookup(false, there);
    if (!there || (folder && is_private(folder->Get())))
        return std::string();
    return named_state_folder();
}

nbuffer CStateFolder::PathOf(const std::string& entry) const {
    nbuffer p(path.c_str(), uint32_t(path.size()));
    p.push_back('/');
    p.append(nbuffer(entry.c_str(), uint32_t(entry.size())));
    return p;
}

} // namespace Vell
