// The git folder is found by reading ".git" (a "gitdir: " file in a linked work tree or a
// submodule) and its "commondir"; git itself is asked only for core.excludesFile, whose value
// may come from any of its config files and their includes.
#include "fs/git_places.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Works out where two ignore files of a work tree should be and tells whether a folder is the top
// of one. Folder strings carry their final "/" from helper to helper, so names are appended
// directly. A lookup that fails gives an empty string, which moves the caller on to its next
// choice or out with an empty result. The paths returned are not checked for existence.
extern char** environ;

namespace Vell::IMPL {

namespace {

// The first line of a small file, without the line end; empty when it cannot be read.
std::string first_line(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[4096];
    ssize_t n;
    do
        n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    close(fd);
    std::string line(buf, n > 0 ? size_t(n) : 0);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// An empty path stays empty, so "nothing read" is never mistaken for `relative_to` itself. With
// "/w/", "../r/.git" becomes "/w/../r/.git/"; the ".." is left for the system to resolve.
std::string as_folder(std::string path, const std::string& relative_to) {
    if (path.empty())
        return path;
    if (path[0] != '/')
        path = relative_to + path;
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

std::string git_folder(const std::string& top) {
    struct stat st;
    const std::string dot_git = top + ".git";
    if (lstat(dot_git.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return dot_git + "/";
    const std::string line = first_line(dot_git);
    const std::string tag = "gitdir: ";
    // A line shorter than the tag also compares unequal, so the substr below stays in range.
    if (!S_ISREG(st.st_mode) || line.compare(0, tag.size(), tag) != 0)
        return {};
    return as_folder(line.substr(tag.size()), top);
}

// What `argv` writes on standard output, when it runs and exits with 0.
bool run_for_output(const char* const argv[], std::string& out) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 survives the exec, while both pipe ends close there by O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the read loop would never see the end of the output.
    close(pipe_fds[1]);
    if (failed == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) != 0)
            if (n > 0)
                out.append(buf, size_t(n));
            else if (errno != EINTR)
                break;
    }
    close(pipe_fds[0]);
    if (failed != 0)
        return false;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

bool IsWorkTreeTop(const std::string& dir) {
    struct stat st;
    return lstat((dir + ".git").c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

std::string InfoExcludeFile(const std::string& top) {
    std::string git = git_folder(top);
    if (git.empty())
        return {};
    // In a linked work tree, "../.." read in "/r/.git/worktrees/x/" gives
    // "/r/.git/worktrees/x/../../", which is "/r/.git/". Without a commondir file the result is
    // empty and `git` serves.
    std::string common = as_folder(first_line(git + "commondir"), git);
    return (common.empty() ? git : common) + "info/exclude";
}

std::string ExcludesFile(const std::string& top) {
    const char* const argv[] = {"git",    "-C",    top.c_str(),         "config",
                                "--path", "--get", "core.excludesFile", nullptr};
    std::string value;
    // `git config --get` exits with 1 for an unset key, so that case takes the same fallback as a
    // git that cannot be started.
    if (run_for_output(argv, value)) {
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        // A relative value is taken from the top: "ign" under "/w/" gives "/w/ign".
        if (!value.empty())
            return value[0] == '/' ? value : top + value;
    }
    const std::string xdg = from_environment("XDG_CONFIG_HOME");
    if (!xdg.empty())
        return xdg + "/git/ignore";
    const std::string home = from_environment("HOME");
    return home.empty() ? std::string() : home + "/.config/git/ignore";
}

} // namespace Vell::IMPL
