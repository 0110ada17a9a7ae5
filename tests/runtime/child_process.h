// Runs a piece of test code in a forked child and collects how it ended and what it wrote.
//
// The child's standard output and error go to pipes; a third pipe ("side") is handed to the
// body for what the test itself wants to report. A body that returns ends the child with 77.
#pragma once

#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    int status = -1; // raw waitpid status
    std::string out, err, side;

    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string how() const {
        if (WIFEXITED(status))
            return "exit " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }
};

inline ChildOutcome RunInChild(const std::function<void(int side_fd)>& body) {
    int pipes[3][2];
    for (auto& p : pipes)
        if (pipe(p) != 0)
            return {};
    pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        dup2(pipes[0][1], 1);
        dup2(pipes[1][1], 2);
        for (auto& p : pipes)
            close(p[0]);
        close(pipes[0][1]);
        close(pipes[1][1]);
        body(pipes[2][1]);
        _exit(77);
    }
    ChildOutcome outcome;
    std::string* sinks[3] = {&outcome.out, &outcome.err, &outcome.side};
    pollfd fds[3];
    for (int i = 0; i < 3; ++i) {
        close(pipes[i][1]);
        fds[i] = {pipes[i][0], POLLIN, 0};
    }
    int open_pipes = 3;
    while (open_pipes > 0 && poll(fds, 3, -1) > 0) {
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    waitpid(pid, &outcome.status, 0);
    return outcome;
}
