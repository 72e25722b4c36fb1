/*
 * Starts a program, collects its standard output through a pipe, waits for its exit and splits the
 * text into steps. The order matters: the parent closes its write end before reading, since the
 * read ends only when no write end is open, and it waits only after the output is drained, since a
 * child blocked on a full pipe would not exit. The caller is blocked throughout.
 */
#include "app/driver/HelperProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace driver_install {

std::vector<HelperStep> parseHelperOutput(std::string_view output) {
    std::vector<HelperStep> steps;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // A last line without a newline is still parsed; the rest then becomes empty, which ends
        // the loop.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        const std::size_t t1 = line.find('\t');
        // A missing tab carries npos forward, so the single test of t3 catches any line with fewer
        // than three. Further tabs stay in the detail.
        const std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        const std::size_t t3 = t2 == std::string_view::npos ? t2 : line.find('\t', t2 + 1);
        if (t3 == std::string_view::npos || line.substr(0, t1) != "step" || t2 == t1 + 1) continue;
        const std::string_view name = line.substr(t1 + 1, t2 - t1 - 1);
        const std::string_view outcome = line.substr(t2 + 1, t3 - t2 - 1);
        if (outcome != "ok" && outcome != "failed" && outcome != "skipped" && outcome != "absent") continue;
        steps.push_back({std::string(name), std::string(outcome), std::string(line.substr(t3 + 1))});
    }
    return steps;
}

HelperRun SpawnHelperRunner::run(const std::vector<std::string>& argv) {
    HelperRun result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        result.startError = "no absolute program path";
        return result;
    }
    int out[2];
    // Close-on-exec keeps both pipe ends out of started programs; the copy that dup2 makes as
    // descriptor 1 does not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.startError = std::strerror(errno);
        return result;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the failure text comes from rc and not from
    // errno.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        result.startError = std::strerror(rc);
        return result;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Beyond 1 MiB the output is still read but thrown away; stopping the reads could leave
        // the child stuck on a full pipe and waitpid without an end.
        if (text.size() < (1u << 20)) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal gives -1 with an empty startError, which tells it from one that
    // did not start.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.steps = parseHelperOutput(text);
    return result;
}

}  // namespace driver_install
