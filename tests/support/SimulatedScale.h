// SimulatedScale: the simulated scale's protocol engine on the fake serial port, in simulated
// time, with per-attempt scripts on top and a record of everything the program sent.
#pragma once

#include "Fakes.h"
#include "ScaleProtocol.h"

#include <QList>
#include <QMap>

#include <memory>

/// The scale for the protocol tests: the same ScaleProtocol that flashkit-scale-sim runs, fed
/// the bytes the program writes to FakeSerialPort (onSent) and answering with Inject, every
/// answer `replyDelayMs` after what it answers. It checks packages with the program's own CRC,
/// writes them into its flash image and serves reads from it; `faults` makes it the faulty
/// scale the simulator's options make.
///
/// Scripts stand in for the scale's answer to one attempt; where a list runs out (or is not
/// there) the scale answers itself.
/// Programming: one script of tokens per attempt at a command package, data package or EOT.
/// Tokens: ACK NAK ESC CAN EOT (the byte), "-" (silence), "+ms" (pause before the next token),
/// "hex:0102" (raw bytes). A script with the scale's go-ahead in it (NAK for a command package,
/// ACK for a package or EOT) counts as the scale's own: the operation starts, the package is
/// written, programming ends; any other leaves the scale as if the attempt had not reached it.
/// Reading: each frame number has a list of faults, one per attempt (a NAK asks for the frame
/// again): good, bad (checksum), copy (sequence copy differs), repeat (the previous frame again,
/// as if our ACK was lost), wrongseq (sequence + 5), silent, split:N (N bytes, then the rest
/// 5 ms later), trunc:N (only N bytes), short (a 9-byte STX frame), can (CAN instead of a
/// frame), noise (garbage not starting with SOH).
class SimulatedScale {
public:
    SimulatedScale(SimLoop& loop, FakeSerialPort& port, ScaleFaults faults = {});
    ~SimulatedScale();
    SimulatedScale(const SimulatedScale&) = delete;
    SimulatedScale& operator=(const SimulatedScale&) = delete;

    // Programming scripts
    QList<QString> commandAnswers;            ///< command packages other than a read's
    QMap<int, QList<QString>> packageAnswers; ///< by package number, from 1
    QList<QString> eotAnswers;
    int replyDelayMs = 2;

    // Reading
    /// The flash from device address `flashBase` up, erased around it. Loaded into the scale's
    /// image when a read starts, if it changed since it was last loaded.
    QByteArray flash;
    qint64 flashBase = 0x020000;
    QMap<int, QList<QString>> frameFaults; ///< by frame number, from 1
    /// Frames to serve whatever length a read's command package asks for (0: as it asks).
    int frameCountOverride = 0;

    // Record
    QList<QByteArray> commands; ///< every command package
    QList<qint64> commandTimes; ///< simulated ms at which each arrived
    QList<QByteArray> packages; ///< every data package, resends included
    QList<qint64> packageTimes; ///< simulated ms at which each package arrived
    QByteArray accepted;        ///< data of the packages the scale took, in order, padding included
    QList<qint64> canTimes;     ///< every CAN from the program
    int eots = 0;
    QByteArray replies;             ///< every NAK/ACK/CAN the program sent while reading
    QList<qint64> ackTimesAfterEot; ///< the program's ACKs after the scale's EOT
    /// Data frames put on the line, repeats and damaged ones included (not silence, CAN, noise
    /// or short frames).
    int framesSent = 0;

    /// Bytes the scale serves for frame k of the read under way, as a good frame.
    QByteArray Frame(int k) const;
    /// `length` bytes of the scale's flash image from device address `address`.
    QByteArray Image(qint64 address, int length) const;

    /// The device's data frame `number` (from 1) carrying 128 bytes of `data`, as the scale
    /// builds it.
    static QByteArray DataFrame(int number, const QByteArray& data);

private:
    void OnReceived(Bytes& unit);
    TurnAnswer OnTurn(const ScaleTurn& turn);
    TurnAnswer FrameTurn(int k);
    TurnAnswer Play(const QString& script, const QString& goAhead);
    void Write(const Bytes& bytes, std::int64_t atUs);
    void InjectLater(qint64 delayMs, const QByteArray& bytes);
    void ArmTick();
    void LoadFlash();
    template <typename Fn> void Later(qint64 delayMs, Fn fn);

    SimLoop& m_loop;
    FakeSerialPort& m_port;
    ScaleProtocol m_protocol;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QByteArray m_loadedFlash; ///< `flash` as last loaded into the image
    QMap<int, int> m_frameAttempts;
    bool m_reading = false;
    bool m_eotSent = false;
    bool m_tickArmed = false;
    qint64 m_tickAtMs = 0;
};
