#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

// What a child process gave back: its result, none when it failed, and its peak resident size.
template <class Result> struct ChildRun {
    std::optional<Result> result;
    long peakKiB = 0;
};

// Runs `work` in a child process and hands back what it filled in, none when it returned false.
// Each measurement runs in a process of its own, so that its peak resident size is its own.
template <class Result> ChildRun<Result> runInChild(const std::function<bool(Result&)>& work)
{
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
    ChildRun<Result> run;
    int channel[2];
    if (pipe(channel) != 0)
        return run;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        Result result{};
        if (!work(result) || write(channel[1], &result, sizeof result) != sizeof result)
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    Result result{};
    const bool got = read(channel[0], &result, sizeof result) == sizeof result;
    close(channel[0]);
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKiB = usage.ru_maxrss;
    if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.result = result;
    return run;
}
