// Test fixture for the file-system units: a fresh directory per test, entered as the current
// directory (its physical path in `root`), removed with everything in it afterwards.
#pragma once

#include "runtime/buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs_test {

inline std::string str(const Vell::nbuffer& b) {
    return std::string(b.c_str(), b.size());
}
inline std::string str(const Vell::bbuffer& b) {
    return b.empty() ? std::string()
                     : std::string(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Vell::nbuffer nb(const std::string& s) {
    return Vell::nbuffer(s.data(), uint32_t(s.size()));
}
inline Vell::bbuffer bb(const std::string& s) {
    return Vell::bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

// Runs `f` without the super-user's right to read anything: as root in a child process that
// has become "nobody" (the scratch directory opened to it), otherwise right here.
inline std::string without_privilege(const std::string& root,
                                     const std::function<std::string()>& f) {
    if (geteuid() != 0)
        return f();
    chmod(root.c_str(), 0755);
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string r = setgid(65534) == 0 && setuid(65534) == 0 ? f() : "setuid failed";
        ssize_t ignored = write(out[1], r.data(), r.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string r;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        r.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qln-fs-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(templ, real), nullptr);
        root = real;
        char old[PATH_MAX];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        old_cwd = old;
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Writes `content` to `rel` (relative to root), creating parent directories.
    void file(const std::string& rel, const std::string& content = "x") {
        std::filesystem::path p = std::filesystem::path(root) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void dir(const std::string& rel) {
        std::filesystem::create_directories(std::filesystem::path(root) / rel);
    }
    std::string content(const std::string& rel) {
        std::ifstream in(std::filesystem::path(root) / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ino_t inode(const std::string& rel) {
        struct stat st {};
        stat((root + "/" + rel).c_str(), &st);
        return st.st_ino;
    }
    std::string full(const std::string& rel) { return root + "/" + rel; }

    std::string root;
    std::string old_cwd;
};

} // namespace fs_test
