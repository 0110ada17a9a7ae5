/* Runs one command and reports its wall time, peak resident memory, exit code and CPU time.
 * bench/run starts every tool through this small program because a child's peak RSS counts
 * the memory of the process it was forked from: started straight from the benchmark's Python
 * process, every tool would report Python's peak instead of its own.
 * Usage: launch REPORT-FILE PROGRAM [ARG...]; REPORT-FILE gets
 * "nanoseconds rss-KiB code cpu-nanoseconds\n" (CPU time: user and system, children included). */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: launch REPORT-FILE PROGRAM [ARG...]\n");
        return 127;
    }
    FILE* report = fopen(argv[1], "we"); // "e": not inherited by the tool
    if (!report) {
        perror(argv[1]);
        return 127;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (rc != 0) {
        fprintf(stderr, "launch: cannot start %s\n", argv[2]);
        return 127;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        return 127;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    fprintf(report, "%lld %ld %d %lld\n", ns, usage.ru_maxrss, code, cpu);
    return fclose(report) == 0 ? 0 : 127;
}
