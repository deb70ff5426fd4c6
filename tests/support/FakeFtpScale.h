// FakeFtpScale: a file-transfer server on two simulated sockets that commits the simulated FTP
// scale's faults by their names, in simulated time, plus what only an in-process peer can show.
#pragma once

#include "SimLoop.h"
#include "SimTcpSocket.h"

#include <QMap>
#include <QStringList>
#include <QtGlobal>

/// A reply as the scale sends it: chunks, each `delayMs` after the command (or event) that
/// prompts it. "<close>" as text closes the command connection.
struct ScriptedReply {
    qint64 delayMs = 0;
    QString text;
};
using ReplyScript = QList<ScriptedReply>;

/// A file-transfer server played on the client's two sockets. Healthy, it answers welcome "220",
/// "331", "230", "200" to TYPE and PORT, "150" to STOR and then connects to the announced port,
/// "226" when the data connection is closed, "221" to QUIT. Faults are committed by the names and
/// arguments of tools/scale-sim/flashkit-ftp-scale's --fault ("welcome-421", "welcome-120=5",
/// "data-close-early=4096"), so a case reads the same against the process on loopback.
class FakeFtpScale {
public:
    FakeFtpScale(SimLoop& loop, SimTcpSocket& command, SimTcpSocket& data,
                 const QStringList& faults = {})
        : m_loop(loop), m_command(command), m_data(data) {
        m_command.onConnect = [this](const QString&, int) {
            if (dropsConnect)
                return;
            if (Has("refuse")) {
                m_command.Fails(QStringLiteral("Connection refused"));
                return;
            }
            // Periodic faults count the sessions, a refused attempt among them.
            ++m_sessions;
            if (Has("refuse-every") && m_sessions % Every("refuse-every") == 0) {
                m_command.Fails(QStringLiteral("Connection refused"));
                return;
            }
            m_dropDue = Has("drop-every") && m_sessions % Every("drop-every") == 0;
            m_loop.Post([this] {
                m_command.PeerAccepts();
                Play(QStringLiteral("welcome"));
            });
        };
        m_command.onSent = [this](const QByteArray& bytes) { Heard(QString::fromLatin1(bytes)); };
        m_data.onSent = [this](const QByteArray& bytes) {
            if (m_dropDue && bytes.size() > kDropAfter) {
                // The scale goes, both connections with it and no reply, mid-file.
                m_dropDue = false;
                const qint64 after = m_data.msPerPiece * (kDropAfter / kPiece + 1);
                m_data.PeerCloses(after);
                m_command.PeerCloses(after);
                return;
            }
            if (Has("drop-command")) {
                const qint64 limit = m_faults.value(QStringLiteral("drop-command")).toLongLong();
                if (bytes.size() >= limit)
                    m_command.PeerCloses(m_data.msPerPiece * (limit / kPiece + 1));
            }
            if (!Has("data-close-early"))
                return;
            const qint64 limit = m_faults.value(QStringLiteral("data-close-early")).toLongLong();
            if (bytes.size() <= limit)
                return;
            // Gone when the piece holding byte `limit` would have arrived.
            const qint64 after = m_data.msPerPiece * (limit / kPiece + 1);
            m_data.PeerCloses(after);
            Send({{after, QStringLiteral("426 Connection closed; transfer aborted.\r\n")}});
        };
        m_data.onLocalClose = [this] {
            // A data connection that closes with no STOR waiting on it carried no file.
            if (!m_storPending)
                return;
            m_storPending = false;
            stored = m_data.written;
            m_data.written.clear();
            Play(QStringLiteral("end"));
        };
        // A reset is no end of a file: nothing is stored.
        m_data.onLocalReset = [this] { ++resets; };
        for (const QString& fault : faults)
            Commit(fault);
    }

    /// The faults it commits, each with its default argument ("" for none): the simulator's.
    /// The data connection alone decides here anyway (its normal close stores the file; the
    /// command connection's end leaves it alone), and a small window or a pause shape only the
    /// timing of a real connection: "data-decides", "small-window" and "pause-at" change nothing.
    static const QMap<QString, QString>& Faults() {
        // clang-format off
        static const QMap<QString, QString> kFaults{
            {"welcome-120", "1"},     {"welcome-120-silent", ""},
            {"welcome-421", ""},      {"silent", ""},
            {"refuse", ""},           {"wrong-password", ""},
            {"pass-multiline", ""},   {"stor-refused", ""},
            {"stor-125", ""},         {"late-125", ""},
            {"no-226", ""},           {"no-221", ""},
            {"quit-silent", ""},      {"data-close-early", "4096"},
            {"slow-reader", "65536"}, {"third-host", ""},
            {"data-decides", ""},     {"drop-command", "65536"},
            {"small-window", "4096"}, {"pause-at", "65536"},
            {"refuse-every", "10"},   {"drop-every", "25"},
        };
        // clang-format on
        return kFaults;
    }

    /// Commits a fault as "NAME[=ARG]"; an unknown name or a missing argument ends the test run.
    void Commit(const QString& fault) {
        const QString name = fault.section(u'=', 0, 0);
        QString arg = fault.section(u'=', 1);
        if (!Faults().contains(name))
            qFatal("FakeFtpScale: unknown fault %s", qPrintable(fault));
        if (!fault.contains(u'='))
            arg = Faults().value(name);
        m_faults.insert(name, arg);
        if (name == QLatin1String("third-host"))
            thirdHost = arg;
        if (name == QLatin1String("slow-reader"))
            m_data.msPerPiece = static_cast<int>(kPiece * 1000 / qMax(1LL, arg.toLongLong()));
    }

    /// Replaces the scale's answer to one step ("welcome", a verb such as "PASS", or "end": the
    /// data connection closed), faults included: for replies no fault of the simulator sends, such
    /// as a reply in pieces or a code no real scale was seen to send. An empty script is silence.
    QMap<QString, ReplyScript> replies;
    /// The network drops the connection attempt: no answer, no refusal. A server on loopback
    /// cannot show this.
    bool dropsConnect = false;
    /// When the scale connects back to the data port: after its STOR reply ("STOR"), right after
    /// PORT ("PORT", as many servers do), or never ("never").
    QString connectBack = QStringLiteral("STOR");
    /// Another host at this address connects to the data port just before each connection of
    /// the scale's own; empty: none.
    QString thirdHost;

    QStringList commands; ///< every command line heard, without CR LF
    QByteArray stored;    ///< the data of the last file, as the data connection carried it
    int resets = 0;       ///< data connections the client ended with a reset

private:
    static constexpr qint64 kPiece = 64 * 1024; // as SimTcpSocket hands data out
    static constexpr qint64 kDropAfter = 4096;  // drop-every: bytes of the file the scale takes

    /// N of a periodic fault's "N" or "N/SECONDS" (the seconds are the process's only).
    qint64 Every(const char* fault) const {
        return qMax(2LL, m_faults.value(QLatin1String(fault)).section(u'/', 0, 0).toLongLong());
    }

    bool Has(const char* fault) const { return m_faults.contains(QLatin1String(fault)); }

    void Heard(const QString& text) {
        for (QString line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            commands << line;
            const QString verb = line.section(QLatin1Char(' '), 0, 0).toUpper();
            const qint64 last = Play(verb);
            if (verb == QLatin1String("STOR") && !Has("stor-refused"))
                m_storPending = true;
            // A refused STOR opens no data connection.
            if (verb == connectBack && !(verb == QLatin1String("STOR") && Has("stor-refused"))) {
                // A stranger on the network got the port from the PORT line and is quicker.
                if (!thirdHost.isEmpty())
                    m_data.PeerConnects(last, thirdHost);
                m_data.PeerConnects(last + 1, m_command.PeerAddress());
            }
        }
    }

    /// The answer to `step` as the scale with its faults gives it.
    ReplyScript Reply(const QString& step) const {
        if (replies.contains(step))
            return replies.value(step);
        if (Has("silent"))
            return {};
        if (step == QLatin1String("welcome")) {
            if (Has("welcome-421"))
                return {{0, "421 Service not available, closing control connection.\r\n"},
                        {0, "<close>"}};
            if (Has("welcome-120-silent"))
                return {{0, "120 Service ready in a few minutes.\r\n"}};
            if (Has("welcome-120")) {
                const double seconds = m_faults.value(QStringLiteral("welcome-120")).toDouble();
                return {{0, QStringLiteral("120 Service ready in %1 seconds.\r\n").arg(seconds)},
                        {qRound64(seconds * 1000), "220 Scale ready\r\n"}};
            }
            return {{0, "220 Scale ready\r\n"}};
        }
        if (step == QLatin1String("USER"))
            return {{0, "331 Password required\r\n"}};
        if (step == QLatin1String("PASS")) {
            if (Has("wrong-password"))
                return {{0, "530 Login incorrect.\r\n"}};
            if (Has("pass-multiline")) {
                const QStringList lines{"230-Welcome to the TX300.\r\n",
                                        "230-Files stored here are flashed at restart.\r\n",
                                        "230 Login successful.\r\n"};
                if (m_faults.value(QStringLiteral("pass-multiline")) != QLatin1String("split"))
                    return {{0, lines.join(QString())}};
                return {{0, lines[0]}, {200, lines[1]}, {400, lines[2]}};
            }
            return {{0, "230 Logged in\r\n"}};
        }
        if (step == QLatin1String("TYPE"))
            return {{0, "200 Type set\r\n"}};
        if (step == QLatin1String("PORT"))
            return {{0, "200 PORT ok\r\n"}};
        if (step == QLatin1String("STOR")) {
            if (Has("stor-refused"))
                return {{0, "550 Cannot store the file.\r\n"}};
            if (Has("stor-125"))
                return {{0, "125 Data connection already open. Transfer starting.\r\n"}};
            return {{0, "150 Opening data connection\r\n"}};
        }
        if (step == QLatin1String("end")) {
            if (Has("no-226") || Has("data-close-early"))
                return {};
            if (Has("late-125"))
                return {{0, "125 Data connection already open. Transfer starting.\r\n"},
                        {0, "226 Transfer complete\r\n"}};
            return {{0, "226 Transfer complete\r\n"}};
        }
        if (step == QLatin1String("QUIT")) {
            if (Has("no-221"))
                return {{0, "500 QUIT not understood.\r\n"}};
            if (Has("quit-silent"))
                return {};
            return {{0, "221 Bye\r\n"}};
        }
        return {};
    }

    /// Sends the answer to `step`; the delay of its last chunk.
    qint64 Play(const QString& step) { return Send(Reply(step)); }
    qint64 Send(const ReplyScript& script) {
        qint64 last = 0;
        for (const ScriptedReply& r : script) {
            if (r.text == QLatin1String("<close>"))
                m_command.PeerCloses(r.delayMs);
            else
                m_command.PeerSends(r.text, r.delayMs);
            last = qMax(last, r.delayMs);
        }
        return last;
    }

    SimLoop& m_loop;
    SimTcpSocket& m_command;
    SimTcpSocket& m_data;
    QMap<QString, QString> m_faults; ///< name -> argument, as the simulator keeps them
    bool m_storPending = false;      ///< a STOR was taken and its data has not ended yet
    qint64 m_sessions = 0;           ///< connection attempts so far, for the periodic faults
    bool m_dropDue = false;          ///< drop-every: this session drops mid-file
};
