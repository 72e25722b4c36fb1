#pragma once
// A child of the test process that spins (one CPU busy) or sleeps until the test ends it: a
// process whose CPU use the test knows.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class ChildProcess {
public:
    enum class Load { Spinning, Sleeping };

    explicit ChildProcess(Load load) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        volatile unsigned long n = 0;
        for (;;) {
            if (load == Load::Spinning) n = n + 1u;
            else ::pause();
        }
    }
    ~ChildProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
