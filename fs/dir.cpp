// CDir path rules: normal and directory forms, splitting, lexical full paths, the current
// directory, creating directories, and opening a directory object.
#include "fs/dir.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

// Turns path text into the form a CDir holds, absolute and ending in "/". Open drives most of it:
// ToDirPath adds the final "/", ConvToFullPath joins the current directory and resolves dots,
// IsDir checks the result and MakeDir creates what is missing. The object's path is set as the
// last step, so a throw on the way leaves it empty. System failures are thrown as dirExp, with
// errno copied before the message is built, since building it may change errno.
const char SEPARATOR = '/';

bool ends_with_separator(const nbuffer& p) {
    return !p.empty() && p[p.size() - 1] == SEPARATOR;
}

uint32_t last_separator(const nbuffer& p) {
    // The 1 is the length of the character set: SEPARATOR is a single char with no terminator
    // after it.
    return p.find_last_of(&SEPARATOR, npos, 1);
}

// The current directory as the system gives it; errno is kept when it fails.
bool current_dir(nbuffer& out) {
    // getcwd(nullptr, 0) allocates a block as long as the path needs, which has to go back through
    // free, not delete.
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd)
        return false;
    out = nbuffer(cwd.get());
    return true;
}

// `full` (absolute) with empty and "." components dropped and ".." taking one back.
nbuffer resolve_lexically(const nbuffer& full) {
    // A stack of slices of `full`, so nothing is copied until the result is known. "/a/./b/../c/"
    // pushes a and b, pops b at "..", pushes c and gives "/a/c/".
    std::vector<std::pair<uint32_t, uint32_t>> parts; // offset, length
    uint32_t i = 0;
    const uint32_t n = full.size();
    while (i < n) {
        while (i < n && full[i] == SEPARATOR)
            ++i;
        uint32_t start = i;
        while (i < n && full[i] != SEPARATOR)
            ++i;
        uint32_t len = i - start;
        if (len == 0 || (len == 1 && full[start] == '.'))
            continue;
        if (len == 2 && full[start] == '.' && full[start + 1] == '.') {
            // A ".." at the root has nothing to take back and is dropped: "/../x" gives "/x".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.emplace_back(start, len);
    }
    nbuffer out;
    for (const auto& [start, len] : parts) {
        out.push_back(SEPARATOR);
        out.append(full.c_str() + start, len);
    }
    // With no component left ("/a/..") the result is the root; otherwise a final "/" appears only
    // if `full` had one.
    if (out.empty() || ends_with_separator(full))
        out.push_back(SEPARATOR);
    return out;
}

[[noreturn]] void throw_nothing(const char* title) {
    throw dirExp(2, nbuffer(title));
}

} // namespace

nbuffer CDir::NormalizePath(const nbuffer& path_text) {
    nbuffer p(path_text.c_str(), path_text.size()); // private and terminated for system calls
    uint32_t n = p.size();
    // Two separators are needed to cut one, so "//" becomes "/" and the root is never emptied.
    while (n >= 2 && p[n - 1] == SEPARATOR && p[n - 2] == SEPARATOR)
        --n;
    if (n != p.size())
        p.erase(n, npos);
    return p;
}

nbuffer CDir::ToDirPath(const nbuffer& path_text) {
    nbuffer p = NormalizePath(path_text);
    if (!p.empty() && !ends_with_separator(p))
        p.push_back(SEPARATOR);
    return p;
}

bool CDir::IsDir(const nbuffer& path_text) {
    if (path_text.empty())
        return false;
    nbuffer p = NormalizePath(path_text);
    struct stat st;
    return stat(p.terminated().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CDir::IsAbsolutePath(const nbuffer& path_text) noexcept {
    return !path_text.empty() && path_text[0] == SEPARATOR;
}

nbuffer CDir::JoinName(const nbuffer& dir_path, const nbuffer& name) {
    return concat(dir_path, name);
}

void CDir::GetPathDir(nbuffer& path_text) {
    if (path_text.empty())
        throw_nothing("CDir::GetPathDir - nothing to match");
    // The answer depends on the disk: "a/src" stays whole when it is a directory and becomes "a/"
    // when it is not.
    if (!IsDir(path_text)) {
        uint32_t pos = last_separator(path_text);
        if (pos == npos)
            path_text = nbuffer(".");
        else if (pos + 1 != path_text.size())
            path_text.erase(pos + 1, npos);
    }
    path_text = ToDirPath(path_text);
}

void CDir::GetPathFilename(nbuffer& path_text) {
    if (path_text.empty())
        throw_nothing("CDir::GetPathFilename - nothing to match");
    if (!IsDir(path_text) && !ends_with_separator(path_text)) {
        uint32_t pos = last_separator(path_text);
        if (pos != npos)
            path_text.erase(0, pos + 1);
        return;
    }
    path_text.clear();
}

void CDir::ConvToFullPath(nbuffer& path_text) {
    if (path_text.empty())
        throw_nothing("CDir::ConvToFullPath - nothing to convert");
    nbuffer full;
    if (!IsAbsolutePath(path_text)) {
        if (!current_dir(full)) {
            int error = errno;
            nbuffer m("CDir::ConvToFullPath - error convert to full path\n");
            AppendLine(m, "  path to convert   = ", path_text);
            AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
            throw dirExp(9, m);
        }
        // If the current directory is "/" this makes "//"; resolve_lexically skips the empty
        // component.
        full.push_back(SEPARATOR);
    }
    full.append(path_text);
    path_text = NormalizePath(resolve_lexically(full));
}

nbuffer CDir::GetPwd() {
    nbuffer cwd;
    if (!current_dir(cwd)) {
        int error = errno;
        nbuffer m("CDir::GetPwd - error get path of current working dir\n");
        AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
        throw dirExp(12, m);
    }
    return ToDirPath(cwd);
}

void CDir::MakeDir(const nbuffer& dir_path, bool recursive) {
    if (dir_path.empty())
        throw_nothing("CDir::MakeDir - nothing to make");
    if (IsDir(dir_path))
        return;
    nbuffer d = NormalizePath(dir_path);
    // NormalizePath left at most one final "/". It has to go before the parent is looked for, or
    // the parent found would be this directory itself.
    if (ends_with_separator(d))
        d.erase(d.size() - 1, 1);
    if (recursive) {
        uint32_t pos = last_separator(d);
        if (pos != npos) {
            nbuffer parent(d.c_str(), pos);
            // The recursion ends at the first parent that exists, or at an empty one: "/x" has its
            // separator at 0.
            if (!parent.empty() && !IsDir(parent))
                MakeDir(parent, true);
        }
    }
    // EEXIST passes, so losing a race with another process that creates the directory after the
    // IsDir test is no error.
    if (mkdir(d.terminated().c_str(), 0777) != 0 && errno != EEXIST) {
        int error = errno;
        nbuffer m("CDir::MakeDir - error create dir\n");
        AppendLine(m, "  dir to create     = ", d);
        AppendLine(m, "  is recursive job  = ", BoolText(recursive));
        AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
        throw dirExp(8, m);
    }
}

CDir::CDir(const nbuffer& dir_path, bool create, bool no_check) {
    Open(dir_path, create, no_check);
}

void CDir::Open(const nbuffer& dir_path, bool create, bool no_check) {
    // Released before `dir_path` is read, so a caller must not pass this object's own path.
    path.release();
    if (dir_path.empty())
        throw_nothing("CDir::Open - nothing to open");
    nbuffer d = ToDirPath(dir_path);
    ConvToFullPath(d);
    if (!d.empty() && !ends_with_separator(d))
        d.push_back(SEPARATOR);
    if (!no_check && !IsDir(d)) {
        if (!create) {
            nbuffer m("CDir::Open - error open dir : not exist\n");
            AppendLine(m, "  dir to open         = ", d);
            AppendLine(m, "  current working dir = ", GetPwd());
            throw dirExp(3, m);
        }
        MakeDir(d, true);
    }
    path = d;
}

CDir CDir::OpenSubDir(const nbuffer& sub_path) const {
    // This opens the base first, so a base directory that has vanished throws code 3 naming it
    // rather than the sub-directory.
    CDir sub(path);
    sub.Open(concat(path, ToDirPath(sub_path)));
    return sub;
}

} // namespace Vell
