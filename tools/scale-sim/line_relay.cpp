// flashkit-line-relay: runs a command and carries its standard input and output as a serial line
// at a given baud rate would (8N1, ten bits a byte, both directions at once), so that a peer
// other than the simulated scale (rx of lrzsz in the benchmark) sees the same wire limit.
#include "LinePacer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: flashkit-line-relay --baud N -- COMMAND [ARG...]\n"
                         "Runs COMMAND; bytes between our stdin/stdout and its stdin/stdout take\n"
                         "as long as on an 8N1 line at N baud (10 bits a byte).\n");
    std::exit(2);
}

// One direction: bytes read from `from` go to `to` once the line has carried them.
struct Direction {
    int from, to;
    LinePacer pacer;
    std::string due; // carried, not yet taken by `to`
    bool fromOpen = true;

    void Flush(std::int64_t nowUs) {
        while (pacer.Due(nowUs))
            due.push_back(char(pacer.Pop().first));
        if (due.empty() || to < 0)
            return;
        const ssize_t n = write(to, due.data(), due.size());
        if (n > 0)
            due.erase(0, std::size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            due.clear(); // the reader is gone
    }
    bool Drained() const { return pacer.Empty() && due.empty(); }
};

} // namespace

int main(int argc, char** argv) {
    int baud = 0, first = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--baud" && i + 1 < argc) {
            baud = std::atoi(argv[++i]);
        } else if (arg == "--") {
            first = i + 1;
            break;
        } else {
            Usage();
        }
    }
    if (baud <= 0 || first == 0 || first >= argc)
        Usage();

    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "flashkit-line-relay: cannot run %s: %s\n", argv[first],
                     std::strerror(errno));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd : {0, 1, toChild[1], fromChild[0]})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    Direction down{0, toChild[1], LinePacer(baud), {}, true}; // our input to the command
    Direction up{fromChild[0], 1, LinePacer(baud), {}, true}; // the command's output to us
    Direction* dirs[2] = {&down, &up};

    for (;;) {
        const std::int64_t nowUs = NowUs();
        for (Direction* d : dirs)
            d->Flush(nowUs);
        if (!up.fromOpen && up.Drained())
            break; // the command has ended and everything it said is through
        if (!down.fromOpen && down.Drained() && down.to >= 0) {
            close(down.to); // our input ended and all of it is through: end the command's too
            down.to = -1;
        }

        std::int64_t wakeUs = -1;
        pollfd fds[4];
        int count = 0;
        for (Direction* d : dirs) {
            if (!d->pacer.Empty())
                wakeUs = wakeUs < 0 ? d->pacer.NextUs() : std::min(wakeUs, d->pacer.NextUs());
            if (d->fromOpen)
                fds[count++] = {d->from, POLLIN, 0};
            if (!d->due.empty() && d->to >= 0)
                fds[count++] = {d->to, POLLOUT, 0};
        }
        if (PollUntil(fds, nfds_t(count), wakeUs, NowUs()) <= 0)
            continue;
        for (Direction* d : dirs) {
            if (!d->fromOpen)
                continue;
            char buffer[4096];
            const ssize_t n = read(d->from, buffer, sizeof buffer);
            if (n > 0) {
                const std::int64_t at = NowUs();
                for (ssize_t i = 0; i < n; ++i)
                    d->pacer.Push(std::uint8_t(buffer[i]), at);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                d->fromOpen = false;
            }
        }
    }
    if (down.to >= 0)
        close(down.to);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
