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
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The option help texts only say "described above", so this text, given to the parser as the
// application description and shown by --help, is the one description of the protocol, the faults
// and the several-scale options.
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
  --nak-every N      NAK the first N good tries of every package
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

Several scales in one process (a line with one adapter per scale):
  --ports N          N terminals, one scale each, with a path line each in
                     order; --link, --flash-in and --flash-out then want {n}
                     in the path, replaced by the scale's number from 1
  --port-faults K:OPTIONS  scale K gets the faults in OPTIONS (the fault
                     options above, in one argument, e.g. 2:"--nak-every 16")
                     in place of the ones given to all scales
)";

// Set by the signal handler and tested by the main loop before each turn, so the loop stops after
// the turn that is running finishes.
volatile std::sig_atomic_t g_stop = 0;
// Write end of the wake pipe; it stays -1 until main has made the pipe, so a signal before then
// only sets g_stop.
int g_wakeWrite = -1;

// Uses only a flag store and write(), which are safe in a signal handler; the byte wakes a poll
// that would otherwise sleep until the next deadline or input.
void OnSignal(int) {
    g_stop = 1;
    if (g_wakeWrite >= 0) {
        const char b = 0;
        // The result is ignored: the pipe is non-blocking, and a full pipe already holds a pending
        // wake.
        [[maybe_unused]] auto n = write(g_wakeWrite, &b, 1);
    }
}

// Steady clock, so jumps of the wall clock never move a deadline; every time handed to the pacers
// and the protocol uses this base.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool g_verbose = false;
// Set in main after the options are parsed, so log times count seconds from the start of the run.
std::int64_t g_startUs = 0;

void Log(const std::string& line) {
    if (g_verbose)
        std::fprintf(stderr, "[scale %9.3f] %s\n", double(NowUs() - g_startUs) / 1e6, line.c_str());
}

// "K" or "K:N" -> {K, N}; N = fallback when absent. Both must be positive (N may be 0 if allowed).
bool ParsePair(const QString& text, int& k, int& n, int fallback) {
    // Worked cases: "3:2" gives k=3, n=2, true; "3" gives n=fallback; "3:" and "x" fail toInt;
    // "3:2:1" fails on the part count; "0" fails k > 0.
    const QStringList parts = text.split(':');
    bool ok1 = false, ok2 = true;
    k = parts.value(0).toInt(&ok1);
    n = parts.size() > 1 ? parts[1].toInt(&ok2) : fallback;
    // A negative fallback fails n >= 0, so for such an option a bare K is rejected here.
    return parts.size() <= 2 && ok1 && ok2 && k > 0 && n >= 0;
}

// Exits with status 2 for every bad option or setup failure, before or during the run.
[[noreturn]] void Fail(const QString& text) {
    std::fprintf(stderr, "flashkit-scale-sim: %s\n", qPrintable(text));
    std::exit(2);
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader of the path sees
// either the old image or the whole new one.
bool SaveFlash(const QString& path, const Bytes& flash) {
    QSaveFile file(path);
    // A short write is a failure: the count must equal the 2 MiB image size, otherwise nothing is
    // committed.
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

namespace {

/// The fault options, once for all scales and again for one scale's --port-faults.
struct FaultOptions {
    // The value name given to each option shows the value form that FaultsFrom accepts for it.
    QCommandLineOption nak{"nak", "A fault, described above.", "K:N"};
    QCommandLineOption nakEvery{"nak-every", "A fault, described above.", "N"};
    QCommandLineOption esc{"esc", "A fault, described above.", "K[:MS]"};
    QCommandLineOption can{"can", "A fault, described above.", "K"};
    QCommandLineOption silent{"silent", "A fault, described above."};
    QCommandLineOption delay{"delay", "A fault, described above.", "MS"};
    QCommandLineOption ignoreCommands{"ignore-commands", "A fault, described above.", "N"};
    QCommandLineOption ignoreEot{"ignore-eot", "A fault, described above.", "N"};
    QCommandLineOption corruptFrame{"corrupt-frame", "A fault, described above.", "K[:N]"};
    QCommandLineOption repeatFrame{"repeat-frame", "A fault, described above.", "K"};
    QCommandLineOption reorderFrame{"reorder-frame", "A fault, described above.", "K"};
    QCommandLineOption shortFrame{"short-frame", "A fault, described above.", "K"};
    QCommandLineOption split{"split", "A fault, described above.", "N[:MS]"};
    QCommandLineOption lineError{"line-error", "A fault, described above.", "K"};

    // Returns copies, so the same set can be added to the main parser and to each --port-faults
    // parser.
    QList<QCommandLineOption> All() const {
        return {nak,          nakEvery,       esc,       can,          silent,
                delay,        ignoreCommands, ignoreEot, corruptFrame, repeatFrame,
                reorderFrame, shortFrame,     split,     lineError};
    }
};

/// What one scale is told to do wrong, and how late it answers.
struct PortFaults {
    ScaleFaults faults;
    // Applied by the output callback set up in main, which shifts every queued write later, not by
    // ScaleProtocol.
    int delayMs = 0;
};

// Reads every fault option from `parser`, either the main one or a per-port one. An option that is
// not set gives 0 or an empty map; a bad value ends the program through Fail.
PortFaults FaultsFrom(const QCommandLineParser& parser, const FaultOptions& o) {
    // An absent option gives 0, which leaves the fault off; `min` is 1 where 0 would mean nothing,
    // and 0 where an explicit 0 is allowed.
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
    // A repeated option gives one entry per K. Example: "--nak 2:3 --nak 5:1" gives {2:3, 5:1}; a
    // second value for the same K replaces the first.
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

    PortFaults port;
    ScaleFaults& faults = port.faults;
    // The fallback -1 makes ParsePair reject a bare K, so --nak always needs its count.
    faults.nakPackage = pairs(o.nak, -1);
    for (const auto& [k, n] : faults.nakPackage)
        if (n < 0)
            Fail(QStringLiteral("--nak wants K:N (package K, N tries), not just %1").arg(k));
    faults.nakEvery = number(o.nakEvery, 1);
    // A bare K waits the default 300 ms before the NAK.
    faults.escPackage = pairs(o.esc, 300);
    faults.canPackage = number(o.can, 1);
    faults.silent = parser.isSet(o.silent);
    faults.ignoreCommands = number(o.ignoreCommands, 0);
    faults.ignoreEots = number(o.ignoreEot, 0);
    // A bare K corrupts frame K once.
    faults.corruptFrame = pairs(o.corruptFrame, 1);
    faults.repeatFrame = number(o.repeatFrame, 1);
    faults.reorderFrame = number(o.reorderFrame, 1);
    faults.shortFrame = number(o.shortFrame, 1);
    faults.lineErrorAt = number(o.lineError, 1);
    if (parser.isSet(o.split)) {
        int n = 0, gap = 0;
        // Here N is the piece size and the second number is the gap, which defaults to 50; "64:0"
        // is accepted, "0:10" is not.
        if (!ParsePair(parser.value(o.split), n, gap, 50))
            Fail("--split wants N or N:MS with N from 1, not \"" + parser.value(o.split) + "\"");
        faults.splitBytes = n;
        faults.splitGapMs = gap;
    }
    // Minimum 0, so "--delay 0" is accepted and means no delay.
    port.delayMs = number(o.delay, 0);
    return port;
}

/// One simulated scale on its own pseudo-terminal, with its line in both directions.
struct ScalePort {
    // Counts from 1; used in log tags and for {n} in paths.
    int number = 1;
    // Non-blocking once set up; -1 until openpty fills it.
    int master = -1;
    // Printed on standard output and used as the link target; RemoveLink compares the link against
    // it.
    std::string slaveName;
    QString linkPath, flashOutPath;
    // `out` carries what the scale sends to the terminal, `in` what the terminal sends to the
    // scale.
    LinePacer out, in;
    // The latest time queued on `out` so far; a later write never goes before it, even when it
    // asks for an earlier time.
    std::int64_t lastQueuedUs = 0;
    std::unique_ptr<ScaleProtocol> scale;
    std::int64_t hangupUntilUs = 0; // no one has the terminal open: look again at this time
    // Set when a write takes less than all of `pending` or fails with EAGAIN. Cleared by POLLOUT
    // or a hang-up. While it is set, Run does not write and the main loop asks poll for POLLOUT.
    bool outputBlocked = false;
    std::string pending; // due bytes the terminal has not taken yet

    std::string Tag() const { return "port " + std::to_string(number) + ": "; }

    // Saves only when a path is set; failures are reported by SaveFlash, so only success is logged
    // here.
    void Save() {
        if (!flashOutPath.isEmpty() && SaveFlash(flashOutPath, scale->Flash()))
            Log(Tag() + "flash saved to " + flashOutPath.toStdString());
    }

    /// Moves what is due through the line and writes what the terminal takes.
    void Run(std::int64_t nowUs) {
        // Each byte reaches the protocol with the time it came through the line, not the current
        // time, so protocol time-outs count from its arrival.
        while (in.Due(nowUs)) {
            const auto [byte, atUs] = in.Pop();
            scale->Feed(byte, atUs);
        }
        // Tick runs only once the deadline has passed; -1 means the protocol has no deadline.
        const std::int64_t deadlineUs = scale->NextDeadline();
        if (deadlineUs >= 0 && deadlineUs <= nowUs)
            scale->Tick(nowUs);

        // Due bytes move to `pending` even while output is blocked, so they leave the pacer at
        // their due time and keep their order.
        while (out.Due(nowUs))
            pending.push_back(char(out.Pop().first));
        if (!outputBlocked && !pending.empty()) {
            // The terminal may take part of `pending`; what it took is erased and the rest waits
            // for POLLOUT.
            const ssize_t n = write(master, pending.data(), pending.size());
            if (n >= 0) {
                pending.erase(0, std::size_t(n));
                outputBlocked = !pending.empty(); // the terminal's buffer is full: wait for room
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                outputBlocked = true;
            } else if (errno != EINTR) {
                Log(Tag() + "write failed, " + std::to_string(pending.size()) +
                    " bytes lost: " + std::strerror(errno));
                pending.clear();
            }
        }
    }

    /// The earliest moment this scale has something to do (-1: none without input).
    std::int64_t WakeUs() const {
        // Keeps the smallest non-negative time; negative times mean "nothing".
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
        // While output is blocked, `out` is no reason to wake: POLLOUT on the master wakes the
        // loop.
        if (!out.Empty() && !outputBlocked)
            consider(out.NextUs());
        consider(scale->NextDeadline());
        // During a hang-up the master is left out of poll, so this wake is what brings it back in.
        if (!Watching(NowUs()))
            consider(hangupUntilUs);
        return wakeUs;
    }

    // False for 100 ms after a read reports that the other end is closed.
    bool Watching(std::int64_t nowUs) const { return nowUs >= hangupUntilUs; }

    // POLLHUP and POLLERR also lead to a read, so a closed other end is seen as EIO here.
    void OnPoll(short revents) {
        if (revents & POLLOUT)
            outputBlocked = false;
        if (!(revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        std::uint8_t buffer[4096];
        // One read per wake, at most 4096 bytes; anything more stays for the next poll.
        const ssize_t n = read(master, buffer, sizeof buffer);
        // Every byte of one read gets the same arrival time.
        const std::int64_t nowRead = NowUs();
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                in.Push(buffer[i], nowRead);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO: the other end is closed. Anything queued for it is lost, as on a cable
            // with nobody listening; look again in a moment.
            if (!out.Empty() || !pending.empty())
                Log(Tag() + "the terminal is closed: output dropped");
            out.Clear();
            pending.clear();
            outputBlocked = false;
            // 100'000 µs is 100 ms. While the slave is closed the master keeps reporting a
            // hang-up, and polling it would wake the loop at once again and again.
            hangupUntilUs = nowRead + 100'000;
        }
    }

    void RemoveLink() const {
        if (linkPath.isEmpty())
            return;
        // Only our own link: a later run may have taken the path over.
        char target[256] = {};
        const QByteArray path = QFile::encodeName(linkPath);
        // Removes the link only if it still points at this scale's terminal.
        if (readlink(path.constData(), target, sizeof target - 1) > 0 && slaveName == target)
            unlink(path.constData());
    }
};

/// `text` with {n} replaced by the scale's number.
QString ForPort(QString text, int number) {
    // Replaces every {n}; text without {n} comes back unchanged, so with several scales each path
    // needs {n} to be distinct.
    return text.replace(QLatin1String("{n}"), QString::number(number));
}

} // namespace

int main(int argc, char** argv) {
    // The application object must exist before parser.process, which prints help or errors and
    // exits.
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
    const QCommandLineOption ports("ports", "Several scales, described above.", "N");
    const QCommandLineOption portFaults("port-faults", "One scale's faults, described above.",
                                        "K:OPTIONS");
    // One set of option objects, shared by the main parser and every --port-faults parser.
    const FaultOptions faultOptions;
    parser.addOptions({link, flashOut, flashIn, baud, verbose, ports, portFaults});
    parser.addOptions(faultOptions.All());
    // Exits on an unknown option or a bad value, and prints help for --help.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail("unexpected argument " + parser.positionalArguments().first());
    g_verbose = parser.isSet(verbose);
    g_startUs = NowUs();

    // Works like `number` in FaultsFrom, except that an absent option gives `fallback`.
    const auto count = [&parser](const QCommandLineOption& option, int min, int fallback) {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < min)
            Fail(QStringLiteral("--%1 wants a number of at least %2, not \"%3\"")
                     .arg(option.names().last())
                     .arg(min)
                     .arg(parser.value(option)));
        return value;
    };
    // 0 when --baud is absent; when given it must be at least 1.
    const int baudRate = count(baud, 1, 0);
    const int portCount = count(ports, 1, 1);
    // Without {n}, every scale would share one link and one image file.
    if (portCount > 1)
        for (const QCommandLineOption* option : {&link, &flashOut, &flashIn})
            if (parser.isSet(*option) && !parser.value(*option).contains(QLatin1String("{n}")))
                Fail(QStringLiteral("--%1 wants {n} in its path when there are several scales")
                         .arg(option->names().first()));

    const PortFaults common = FaultsFrom(parser, faultOptions);
    std::map<int, PortFaults> own;
    // Example "2:--nak-every 16": colon at 1, k = 2, and the rest splits on spaces into
    // "--nak-every" and "16".
    for (const QString& text : parser.values(portFaults)) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int k = text.left(colon).toInt(&ok);
        // colon < 0 is tested because left(-1) returns the whole text; K must name an existing
        // scale.
        if (colon < 0 || !ok || k < 1 || k > portCount)
            Fail(QStringLiteral("--port-faults wants K:OPTIONS with K from 1 to %1, not \"%2\"")
                     .arg(portCount)
                     .arg(text));
        QCommandLineParser one;
        one.addOptions(faultOptions.All());
        // parse takes its first item as the program name, hence "scale" in front; splitting on
        // plain spaces means a value can hold no space.
        if (!one.parse(QStringList{QStringLiteral("scale")} +
                       text.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) ||
            !one.positionalArguments().isEmpty())
            Fail(QStringLiteral("--port-faults %1: %2").arg(text, one.errorText()));
        // Another --port-faults for the same K replaces the earlier one.
        own[k] = FaultsFrom(one, faultOptions);
    }

    // Each port is on the heap, so the raw pointer the callbacks capture stays valid while the
    // vector grows.
    std::vector<std::unique_ptr<ScalePort>> scales;
    for (int number = 1; number <= portCount; ++number) {
        auto port = std::make_unique<ScalePort>();
        port->number = number;
        // Both directions are paced at the same rate.
        port->out = LinePacer(baudRate);
        port->in = LinePacer(baudRate);
        // The pseudo-terminal: raw, so no byte of the protocol is taken for a line-editing key.
        int slave = -1;
        char slaveName[256] = {};
        // cfmakeraw turns off echo, line editing and the mapping of special characters, so all 256
        // byte values go through unchanged.
        termios raw{};
        cfmakeraw(&raw);
        cfsetispeed(&raw, B38400);
        cfsetospeed(&raw, B38400);
        // The slave is made with the raw settings, so the side Flashkit opens starts raw.
        if (openpty(&port->master, &slave, slaveName, &raw, nullptr) != 0)
            Fail(QStringLiteral("cannot open a pseudo-terminal: %1").arg(std::strerror(errno)));
        // The slave stays closed here: Flashkit opens it. Until then the master reports a
        // hang-up.
        close(slave);
        // Non-blocking, so a full or closed terminal never stalls the one loop that serves every
        // scale.
        fcntl(port->master, F_SETFL, fcntl(port->master, F_GETFL) | O_NONBLOCK);
        fcntl(port->master, F_SETFD, FD_CLOEXEC);
        port->slaveName = slaveName;

        port->linkPath = ForPort(parser.value(link), number);
        if (!port->linkPath.isEmpty()) {
            const QByteArray path = QFile::encodeName(port->linkPath);
            // Removes whatever is at the path first, because symlink fails if the path exists.
            unlink(path.constData()); // a link left by an earlier run
            if (symlink(slaveName, path.constData()) != 0)
                Fail(QStringLiteral("cannot make the link %1: %2")
                         .arg(port->linkPath, std::strerror(errno)));
        }

        // A scale's own faults replace the common ones as a whole; they are not merged.
        const PortFaults faults = own.count(number) != 0 ? own[number] : common;
        ScalePort* p = port.get();
        // An empty tag when there is one scale, so its log lines have no port prefix.
        const std::string tag = portCount > 1 ? p->Tag() : std::string();
        p->scale = std::make_unique<ScaleProtocol>(
            faults.faults,
            [p, delayMs = faults.delayMs](const Bytes& bytes, std::int64_t atUs) {
                // Writes keep their order even when a later one asks for an earlier time.
                p->lastQueuedUs = std::max(p->lastQueuedUs, atUs + std::int64_t(delayMs) * 1000);
                // Every byte of one write is pushed with the same requested time.
                for (std::uint8_t b : bytes)
                    p->out.Push(b, p->lastQueuedUs);
            },
            [tag](const std::string& line) { Log(tag + line); });

        p->flashOutPath = ForPort(parser.value(flashOut), number);
        if (parser.isSet(flashIn)) {
            QFile file(ForPort(parser.value(flashIn), number));
            if (!file.open(QIODevice::ReadOnly))
                Fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            // Reads at most the flash size; a shorter file replaces only the start, and the rest
            // keeps what the flash held.
            const QByteArray data = file.read(ScaleProtocol::kFlashSize);
            std::copy(data.begin(), data.end(), p->scale->Flash().begin());
            Log(tag + "flash loaded from " + file.fileName().toStdString() + ": " +
                std::to_string(data.size()) + " bytes");
        }
        // Saves each time an operation ends; ScaleProtocol chooses when this is called.
        p->scale->OnOperationEnd = [p] { p->Save(); };
        p->scale->OnLineError = [p] { tcsendbreak(p->master, 0); };
        p->Save(); // the file exists from the start, erased or as loaded
        // One path line per scale, in scale order, which the help text promises to readers of the
        // output.
        std::printf("%s\n", slaveName);
        scales.push_back(std::move(port));
    }
    // Standard output is buffered when it is a pipe, so the paths are flushed before the loop,
    // which may not write to stdout again.
    std::fflush(stdout);

    // Non-blocking, so the handler's write never blocks; the read end is polled as entry 0.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("cannot make a pipe");
    // Set before the handlers are installed, so every signal that reaches OnSignal also wakes the
    // poll.
    g_wakeWrite = wake[1];
    // Zero flags: the handler is installed without SA_RESTART.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Without this, a write to a closed pipe would kill the process instead of failing with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<pollfd> fds;
    std::vector<ScalePort*> polled;
    while (!g_stop) {
        const std::int64_t nowUs = NowUs();
        // Every scale runs each turn, whichever descriptor woke the loop.
        for (auto& port : scales)
            port->Run(nowUs);

        // Sleep until a byte is due, a time-out of a scale, input, or a signal.
        std::int64_t wakeUs = -1;
        // Entry 0 is the wake pipe, with no port in `polled`; the dispatch loop below starts at 1.
        fds.assign(1, {wake[0], POLLIN, 0});
        polled.assign(1, nullptr);
        // One time for all the Watching checks, so the choice of ports to poll matches the wake
        // times just gathered.
        const std::int64_t beforePoll = NowUs();
        for (auto& port : scales) {
            if (const std::int64_t t = port->WakeUs(); t >= 0 && (wakeUs < 0 || t < wakeUs))
                wakeUs = t;
            if (!port->Watching(beforePoll))
                continue;
            // POLLOUT only while blocked: a master with room is almost always writable, and asking
            // every time would wake the loop at once.
            fds.push_back({port->master, short(POLLIN | (port->outputBlocked ? POLLOUT : 0)), 0});
            polled.push_back(port.get());
        }
        // wakeUs stays -1 when no scale has anything due.
        const int ready = PollUntil(fds.data(), fds.size(), wakeUs, NowUs());
        // EINTR from a signal is only a turn with nothing ready; the loop condition then sees
        // g_stop.
        if (ready < 0 && errno != EINTR)
            Fail(QStringLiteral("poll failed: %1").arg(std::strerror(errno)));
        if (ready <= 0)
            continue;
        // polled[i] is the port of fds[i], because both were filled in the same order.
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0)
                polled[i]->OnPoll(fds[i].revents);
    }

    // Reached after SIGINT or SIGTERM: each image is saved once more and each link this run made
    // is removed.
    for (auto& port : scales) {
        port->Save();
        port->RemoveLink();
    }
    return 0;
}
