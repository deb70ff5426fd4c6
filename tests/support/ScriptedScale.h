// ScriptedScale: a scale on the fake serial port that answers packages and serves frames by script.
#pragma once

#include "Fakes.h"

#include <QList>
#include <QMap>

/// Plays the scale's side of the serial protocol in simulated time, on FakeSerialPort::onSent and
/// Inject, and keeps a record of everything the program sent.
///
/// Programming answers are scripts of tokens, one script per attempt, taken in order; when a
/// list runs out the scale answers as a healthy one would (command package: NAK, data package:
/// ACK, EOT: ACK). Tokens: ACK NAK ESC CAN EOT (the byte), "-" (silence), "+ms" (pause before
/// the next token), "hex:0102" (raw bytes).
///
/// Reading serves frames k = 1.. of the range that command package 17 asked for, from `flash`
/// (device address `flashBase` upwards). Each frame number has a list of faults, one per attempt
/// (a NAK asks for the frame again): good, bad (checksum), copy (sequence copy differs),
/// repeat (the previous frame again, as if our ACK was lost), wrongseq (sequence + 5), silent,
/// split:N (N bytes, then the rest 5 ms later), trunc:N (only N bytes), short (a 9-byte STX
/// frame), can (CAN instead of a frame), noise (garbage not starting with SOH).
class ScriptedScale {
public:
    ScriptedScale(SimLoop& loop, FakeSerialPort& port);

    // Programming script
    QList<QString> commandAnswers;
    QMap<int, QList<QString>> packageAnswers; ///< by package number, from 1
    QList<QString> eotAnswers;
    int replyDelayMs = 2;

    // Reading
    QByteArray flash;
    qint64 flashBase = 0x020000;
    QMap<int, QList<QString>> frameFaults; ///< by frame number, from 1
    /// Frames to serve when no command package 17 set a length (0: from the command).
    int frameCountOverride = 0;

    // Record
    QList<QByteArray> commands; ///< every command package
    QList<qint64> commandTimes; ///< simulated ms at which each arrived
    QList<QByteArray> packages; ///< every data package, resends included
    QList<qint64> packageTimes; ///< simulated ms at which each package arrived
    QByteArray accepted;        ///< data of the packages answered with ACK, in order
    QList<qint64> canTimes;     ///< every CAN from the program
    int eots = 0;
    QByteArray replies;             ///< every NAK/ACK/CAN the program sent while reading
    QList<qint64> ackTimesAfterEot; ///< the program's ACKs after the scale's EOT
    int framesSent = 0;
    QList<int> frameSequence; ///< frame number of each frame sent (repeats included)

    /// Bytes the scale would serve for frame k, as a good frame.
    QByteArray Frame(int k) const;

private:
    void OnByte(quint8 b);
    void OnCommand(const QByteArray& c);
    void OnPackage(const QByteArray& p);
    void OnEot();
    void OnReadReply(quint8 b);
    void SendFrame();
    void Play(const QString& script);
    void InjectLater(qint64 delay, const QByteArray& bytes);

    SimLoop& m_loop;
    FakeSerialPort& m_port;
    QByteArray m_collect;
    int m_need = 0;
    int m_attempt = 0; ///< attempts at the current package or frame
    // reading
    bool m_reading = false;
    bool m_eotSent = false;
    int m_frames = 0;
    int m_current = 1;
    bool m_repeatPending = false;
    qint64 m_readStart = 0;
};
