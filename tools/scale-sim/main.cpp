// flashkit-scale-sim: a simulated scale on a pseudo-terminal, for tests, benchmarks and the demo.
#include "LinePacer.h"
#include "ScaleProtocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr auto kDescription = R"(A simulated scale on a pseudo-terminal pair.

It prints the path of the terminal Flashkit should open as its first line on
standard output, then talks the scale's side of the serial protocol:
  - a command package (10 bytes, checksum and ETX checked; a bad one is not
    answered) with code 0 or 1 is answered with NAK and starts programming;
    code 17 starts a read, which begins with the reader's NAK; code 255 erases
    the flash (no answer); other codes are ignored;
  - every 133-byte data package is checked (sequence byte = n mod 128 and its
    copy, CRC-16) and answered with ACK (written) or NAK (damaged); the package
    taken last, sent again, is ACKed and not written again; any other sequence
    number is answered with CAN; a package that stops arriving for 500 ms is
    dropped and NAKed; EOT is answered with ACK; CAN ends the operation;
  - code 1 writes at the first field's address and stops at the count of the
    second field (the last package's padding is not written); code 0 writes
    whole packages from address 0;
  - a read sends 132-byte frames (SOH, sequence, copy, 128 bytes of flash,
    7-bit checksum) from the first field's address, enough for the second
    field's count: the next frame on ACK, the same one on NAK, then EOT, sent
    again every 3 s (and on NAK) until ACKed; CAN stops it.
The flash image is 2 MiB, 0xFF when erased. With --flash-out it is saved
after every operation that ends (before the final ACK goes out) and at exit.

Faults (numbers count packages or frames from 1; each fires once per run, or
N times where given):
  --nak K:N          NAK the first N good tries of package K
  --esc K[:MS]       answer package K with ESC (busy), then NAK after MS ms
                     (default 300), so the sender sends it again
  --can K            answer package K with CAN / send CAN in place of frame K
  --silent           never send anything
  --delay MS         answer everything MS ms later than it could (a slow scale)
  --ignore-commands N  leave the first N command packages unanswered
  --ignore-eot N     leave the first N EOTs that end programming unanswered
  --corrupt-frame K[:N]  send frame K with a wrong checksum N times (default 1)
  --repeat-frame K   send frame K once more after its ACK
  --reorder-frame K  send frame K+1 where frame K belongs (once)
  --short-frame K    the first send of frame K stops after 100 bytes
  --split N[:MS]     write frames in pieces of N bytes, MS ms apart (default 50)
  --line-error K     a line error at package K / frame K: a pseudo-terminal
                     carries no framing errors or breaks (a break sent with
                     tcsendbreak is dropped by Linux ptys), so the scale sends
                     what a raw Linux tty delivers for a garbled byte, 0x00:
                     in place of the ACK of package K (package K is written;
                     the sender sees a byte that is no answer, times out and
                     sends package K again, which is ACKed as a repeat), or in
                     place of frame K's SOH (the reader sees no frame, times
                     out and NAKs). Flashkit's port reports no line event.
)";

volatile std::sig_atomic_t g_stop = 0;
int g_wakeWrite = -1;

void OnSignal(int) {
    g_stop = 1;
    if (g_wakeWrite >= 0) {
        const char b = 0;
        [[maybe_unused]] auto n = write(g_wakeWrite, &b, 1);
    }
}

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool g_verbose = false;
std::int64_t g_startUs = 0;

void Log(const std::string& line) {
    if (g_verbose)
        std::fprintf(stderr, "[scale %9.3f] %s\n", double(NowUs() - g_startUs) / 1e6, line.c_str());
}

// "K" or "K:N" -> {K, N}; N = fallback when absent. Both must be positive (N may be 0 if allowed).
bool ParsePair(const QString& text, int& k, int& n, int fallback) {
    const QStringList parts = text.split(':');
    bool ok1 = false, ok2 = true;
    k = parts.value(0).toInt(&ok1);
    n = parts.size() > 1 ? parts[1].toInt(&ok2) : fallback;
    return parts.size() <= 2 && ok1 && ok2 && k > 0 && n >= 0;
}

[[noreturn]] void Fail(const QString& text) {
    std::fprintf(stderr, "flashkit-scale-sim: %s\n", qPrintable(text));
    std::exit(2);
}

bool SaveFlash(const QString& path, const Bytes& flash) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(flash.data()), qint64(flash.size())) !=
            qint64(flash.size()) ||
        !file.commit()) {
        std::fprintf(stderr, "flashkit-scale-sim: cannot save the flash image to %s: %s\n",
                     qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashkit-scale-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    const QCommandLineOption link("link", "Make a symbolic link PATH to the terminal.", "PATH");
    const QCommandLineOption flashOut("flash-out", "Save the flash image to FILE.", "FILE");
    const QCommandLineOption flashIn("flash-in", "Start with the flash image in FILE.", "FILE");
    const QCommandLineOption baud("baud",
                                  "Pace both directions as an 8N1 line at N baud "
                                  "(10 bits a byte); default: as fast as possible.",
                                  "N");
    const QCommandLineOption verbose(QStringList{"v", "verbose"}, "Log what happens to stderr.");
    const QCommandLineOption nak("nak", "A fault, described above.", "K:N");
    const QCommandLineOption esc("esc", "A fault, described above.", "K[:MS]");
    const QCommandLineOption can("can", "A fault, described above.", "K");
    const QCommandLineOption silent("silent", "A fault, described above.");
    const QCommandLineOption delay("delay", "A fault, described above.", "MS");
    const QCommandLineOption ignoreCommands("ignore-commands", "A fault, described above.", "N");
    const QCommandLineOption ignoreEot("ignore-eot", "A fault, described above.", "N");
    const QCommandLineOption corruptFrame("corrupt-frame", "A fault, described above.", "K[:N]");
    const QCommandLineOption repeatFrame("repeat-frame", "A fault, described above.", "K");
    const QCommandLineOption reorderFrame("reorder-frame", "A fault, described above.", "K");
    const QCommandLineOption shortFrame("short-frame", "A fault, described above.", "K");
    const QCommandLineOption split("split", "A fault, described above.", "N[:MS]");
    const QCommandLineOption lineError("line-error", "A fault, described above.", "K");
    parser.addOptions({link, flashOut, flashIn, baud, verbose, nak, esc, can, silent, delay,
                       ignoreCommands, ignoreEot, corruptFrame, repeatFrame, reorderFrame,
                       shortFrame, split, lineError});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail("unexpected argument " + parser.positionalArguments().first());
    g_verbose = parser.isSet(verbose);
    g_startUs = NowUs();

    const auto number = [&parser](const QCommandLineOption& option, int min) {
        if (!parser.isSet(option))
            return 0;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < min)
            Fail(QStringLiteral("--%1 wants a number of at least %2, not \"%3\"")
                     .arg(option.names().last())
                     .arg(min)
                     .arg(parser.value(option)));
        return value;
    };
    const auto pairs = [&parser](const QCommandLineOption& option, int fallback) {
        std::map<int, int> out;
        for (const QString& text : parser.values(option)) {
            int k = 0, n = 0;
            if (!ParsePair(text, k, n, fallback))
                Fail(QStringLiteral("--%1 wants K or K:N with K from 1, not \"%2\"")
                         .arg(option.names().last(), text));
            out[k] = n;
        }
        return out;
    };

    ScaleFaults faults;
    faults.nakPackage = pairs(nak, -1);
    for (const auto& [k, n] : faults.nakPackage)
        if (n < 0)
            Fail(QStringLiteral("--nak wants K:N (package K, N tries), not just %1").arg(k));
    faults.escPackage = pairs(esc, 300);
    faults.canPackage = number(can, 1);
    faults.silent = parser.isSet(silent);
    faults.ignoreCommands = number(ignoreCommands, 0);
    faults.ignoreEots = number(ignoreEot, 0);
    faults.corruptFrame = pairs(corruptFrame, 1);
    faults.repeatFrame = number(repeatFrame, 1);
    faults.reorderFrame = number(reorderFrame, 1);
    faults.shortFrame = number(shortFrame, 1);
    faults.lineErrorAt = number(lineError, 1);
    if (parser.isSet(split)) {
        int n = 0, gap = 0;
        if (!ParsePair(parser.value(split), n, gap, 50))
            Fail("--split wants N or N:MS with N from 1, not \"" + parser.value(split) + "\"");
        faults.splitBytes = n;
        faults.splitGapMs = gap;
    }
    const int baudRate = number(baud, 1);
    const int delayMs = number(delay, 0);

    // The pseudo-terminal: raw, so no byte of the protocol is taken for a line-editing key.
    int master = -1, slave = -1;
    char slaveName[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B38400);
    cfsetospeed(&raw, B38400);
    if (openpty(&master, &slave, slaveName, &raw, nullptr) != 0)
        Fail(QStringLiteral("cannot open a pseudo-terminal: %1").arg(std::strerror(errno)));
    // The slave stays closed here: Flashkit opens it. Until then the master reports a hang-up.
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);

    const QString linkPath = parser.value(link);
    if (!linkPath.isEmpty()) {
        const QByteArray path = QFile::encodeName(linkPath);
        unlink(path.constData()); // a link left by an earlier run
        if (symlink(slaveName, path.constData()) != 0)
            Fail(QStringLiteral("cannot make the link %1: %2").arg(linkPath, std::strerror(errno)));
    }
    std::printf("%s\n", slaveName);
    std::fflush(stdout);

    LinePacer out(baudRate), in(baudRate);
    std::int64_t lastQueuedUs = 0;
    ScaleProtocol scale(
        faults,
        [&out, &lastQueuedUs, delayMs](const Bytes& bytes, std::int64_t atUs) {
            // Writes keep their order even when a later one asks for an earlier time.
            lastQueuedUs = std::max(lastQueuedUs, atUs + std::int64_t(delayMs) * 1000);
            for (std::uint8_t b : bytes)
                out.Push(b, lastQueuedUs);
        },
        Log);

    const QString flashOutPath = parser.value(flashOut);
    if (parser.isSet(flashIn)) {
        QFile file(parser.value(flashIn));
        if (!file.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        const QByteArray data = file.read(ScaleProtocol::kFlashSize);
        std::copy(data.begin(), data.end(), scale.Flash().begin());
        Log("flash loaded from " + file.fileName().toStdString() + ": " +
            std::to_string(data.size()) + " bytes");
    }
    const auto save = [&] {
        if (!flashOutPath.isEmpty() && SaveFlash(flashOutPath, scale.Flash()))
            Log("flash saved to " + flashOutPath.toStdString());
    };
    scale.OnOperationEnd = save;
    scale.OnLineError = [master] { tcsendbreak(master, 0); };
    save(); // the file exists from the start, erased or as loaded

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("cannot make a pipe");
    g_wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::int64_t hangupUntilUs = 0; // no one has the terminal open: look again at this time
    bool outputBlocked = false;
    std::string pending; // due bytes the terminal has not taken yet
    while (!g_stop) {
        const std::int64_t nowUs = NowUs();
        while (in.Due(nowUs)) {
            const auto [byte, atUs] = in.Pop();
            scale.Feed(byte, atUs);
        }
        const std::int64_t deadlineUs = scale.NextDeadline();
        if (deadlineUs >= 0 && deadlineUs <= nowUs)
            scale.Tick(nowUs);

        while (out.Due(nowUs))
            pending.push_back(char(out.Pop().first));
        if (!outputBlocked && !pending.empty()) {
            const ssize_t n = write(master, pending.data(), pending.size());
            if (n >= 0) {
                pending.erase(0, std::size_t(n));
                outputBlocked = !pending.empty(); // the terminal's buffer is full: wait for room
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                outputBlocked = true;
            } else if (errno != EINTR) {
                Log("write failed, " + std::to_string(pending.size()) +
                    " bytes lost: " + std::strerror(errno));
                pending.clear();
            }
        }

        // Sleep until a byte is due, a time-out of the scale, input, or a signal.
        std::int64_t wakeUs = -1;
        const auto consider = [&wakeUs](std::int64_t t) {
            if (t >= 0 && (wakeUs < 0 || t < wakeUs))
                wakeUs = t;
        };
        // Incoming bytes are taken in one go when the last of them is through, each with its own
        // time: the sender waits for the answer to what it sent, so nothing answers earlier, and
        // one wake per package instead of one per byte keeps a busy machine from slowing the
        // line down.
        if (!in.Empty())
            consider(in.LastUs());
        if (!out.Empty() && !outputBlocked)
            consider(out.NextUs());
        consider(scale.NextDeadline());
        const bool watchTerminal = NowUs() >= hangupUntilUs;
        if (!watchTerminal)
            consider(hangupUntilUs);

        pollfd fds[2] = {{wake[0], POLLIN, 0}, {master, short(POLLIN), 0}};
        if (outputBlocked)
            fds[1].events |= POLLOUT;
        const int ready = PollUntil(fds, watchTerminal ? 2 : 1, wakeUs, NowUs());
        if (ready < 0 && errno != EINTR)
            Fail(QStringLiteral("poll failed: %1").arg(std::strerror(errno)));
        if (ready <= 0 || !watchTerminal)
            continue;
        if (fds[1].revents & POLLOUT)
            outputBlocked = false;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            const std::int64_t nowRead = NowUs();
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    in.Push(buffer[i], nowRead);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // EIO: the other end is closed. Anything queued for it is lost, as on a cable
                // with nobody listening; look again in a moment.
                if (!out.Empty() || !pending.empty())
                    Log("the terminal is closed: output dropped");
                out.Clear();
                pending.clear();
                outputBlocked = false;
                hangupUntilUs = nowRead + 100'000;
            }
        }
    }

    save();
    if (!linkPath.isEmpty()) {
        // Only our own link: a later run may have taken the path over.
        char target[256] = {};
        const QByteArray path = QFile::encodeName(linkPath);
        if (readlink(path.constData(), target, sizeof target - 1) > 0 &&
            std::strcmp(target, slaveName) == 0)
            unlink(path.constData());
    }
    return 0;
}
